/*
 * Fills buffers from the OpenSSL generator, or from a replacement that ScopedRandomSource installs
 * through one process-wide atomic pointer; null selects the library.
 */
#include "kestrix/io_atomic/crypto/secure_random.hpp"

#include <openssl/rand.h>

#include <atomic>
#include <climits>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix::crypto {

namespace {

std::atomic<const ScopedRandomSource::Source*> g_source{nullptr};

bool library_fill(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // RAND_bytes takes an int length, so a larger buffer is filled in parts of at most INT_MAX
    // bytes.
    const std::size_t part = std::min<std::size_t>(out.size() - done, INT_MAX);
    if (RAND_bytes(out.data() + done, static_cast<int>(part)) != 1) return false;
    done += part;
  }
  return true;
}

}  // namespace

void random_fill(std::span<unsigned char> out) {
  const ScopedRandomSource::Source* source = g_source.load();
  clear_library_errors();
  const bool ok = source != nullptr ? (*source)(out) : library_fill(out);
  if (!ok) {
    cleanse(out);
    throw CryptoError("The secure random generator failed: " + take_library_error());
  }
}

ScopedRandomSource::ScopedRandomSource(Source source) : source_(std::move(source)), previous_(g_source.load()) {
  // The global points into this object, so nested sources must end in reverse order of creation,
  // or a pointer to a destroyed one is restored.
  g_source.store(&source_);
}

ScopedRandomSource::~ScopedRandomSource() { g_source.store(previous_); }

}  // namespace kestrix::crypto
