#pragma once
// The pool sizes of the two hashing stages.

namespace kestrix::dedup {

// Stage 2 reads at most 16 KB a file: max(2, min(C, 8)) threads; Stage 3 reads whole files:
// max(2, min(C, 6)). C is the number of logical processors.
unsigned prehash_workers(unsigned logical_cpus);
unsigned full_hash_workers(unsigned logical_cpus);

}  // namespace kestrix::dedup
