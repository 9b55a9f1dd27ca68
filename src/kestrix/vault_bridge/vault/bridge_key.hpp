#pragma once
// The key of one vault container: PBKDF2-HMAC-SHA256 over the password's UTF-8 bytes and the
// container's salt. Every container has its own salt, so no key is ever cached.

#include <cstddef>
#include <span>
#include <string_view>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"

namespace kestrix::vault {

inline constexpr int BRIDGE_PBKDF2_ITERATIONS = 250000;
inline constexpr std::size_t BRIDGE_KEY_BYTES = 32;

// The 32-byte AES-256 key for `password` (bytes as given: no terminator, no normalisation, empty
// allowed) and `salt`. Wiped when the result goes.
crypto::SecretBytes derive_bridge_key(std::string_view password, std::span<const unsigned char> salt);

// The iteration count in effect: BRIDGE_PBKDF2_ITERATIONS unless a test lowered it.
int bridge_kdf_iterations();

// Test seam: while the object lives, keys are derived with `iterations` instead of 250000, so
// tests that open thousands of containers run fast. Not for concurrent installation.
class ScopedBridgeKdfIterations {
 public:
  explicit ScopedBridgeKdfIterations(int iterations);
  ~ScopedBridgeKdfIterations();
  ScopedBridgeKdfIterations(const ScopedBridgeKdfIterations&) = delete;
  ScopedBridgeKdfIterations& operator=(const ScopedBridgeKdfIterations&) = delete;

 private:
  int previous_;
};

}  // namespace kestrix::vault
