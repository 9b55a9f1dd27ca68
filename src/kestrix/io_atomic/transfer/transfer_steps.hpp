#pragma once

// The decisions of one verified transfer (safe_transfer_file), each on what was read before it:
// how the copy is verified, what its journal line records, at which stage a failure is reported
// and what the transfer does after an input/output failure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "kestrix/io_atomic/files/verified_copy.hpp"

namespace kestrix::transfer {

// Whether the copy of a source of `size` bytes is verified by its whole SHA-256 (a move always,
// a copy up to FULL_HASH_MAX_BYTES); otherwise by the digest of its head and tail.
bool verifies_whole_digest(bool copy_only, std::int64_t size);

// The action the commit's journal line records: a copy, a move whose source changed after it was
// read (its verified copy stands as a copy and the source stays), or a move.
const char* commit_action(bool copy_only, bool source_changed);

// The stage a failure is reported at: the stage the transfer reached (`tracked`), or the copy's
// own stage of a failed copy step (`copy_step`) unless the failure came in the commit.
std::string_view failure_stage(std::string_view tracked, std::optional<CopyStage> copy_step);

enum class IoFailureVerdict {
  skip_unreadable_source,  // a cloud placeholder or a source that cannot be read: skipped, no retry
  give_up,                 // the last attempt failed: skipped as an input/output error
  retry,                   // another attempt after a wait
};

// What a transfer does after an input/output failure at `stage` of attempt `attempt` (from 0).
// `is_cloud_placeholder` is asked only of a failure to open or read the source that is not EINVAL.
IoFailureVerdict after_io_failure(std::string_view stage, int error_number,
                                  const std::function<bool()>& is_cloud_placeholder, int attempt);

}  // namespace kestrix::transfer
