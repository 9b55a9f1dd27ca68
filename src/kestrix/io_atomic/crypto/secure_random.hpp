#pragma once
// Random bytes from the cryptographic library's secure generator (salts, nonces, keys, random
// overwrite passes).

#include <cstddef>
#include <functional>
#include <span>

namespace kestrix::crypto {

// Fills `out` with secure random bytes. Throws CryptoError when the generator cannot deliver;
// `out` is then wiped, never left holding predictable bytes that a caller might use.
void random_fill(std::span<unsigned char> out);

// Test seam: while the object lives, random_fill takes its bytes from `source` (which returns
// false to report a failing generator). Not for concurrent installation.
class ScopedRandomSource {
 public:
  using Source = std::function<bool(std::span<unsigned char> out)>;
  explicit ScopedRandomSource(Source source);
  ~ScopedRandomSource();
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

 private:
  Source source_;
  const Source* previous_;
};

}  // namespace kestrix::crypto
