#include "kestrix/vault_bridge/vault/bridge_key.hpp"

#include <atomic>

#include "kestrix/io_atomic/crypto/pbkdf2.hpp"

namespace kestrix::vault {

namespace {
std::atomic<int> g_iterations{BRIDGE_PBKDF2_ITERATIONS};
}

crypto::SecretBytes derive_bridge_key(std::string_view password, std::span<const unsigned char> salt) {
  return crypto::pbkdf2_hmac_sha256(password, salt, g_iterations.load(), BRIDGE_KEY_BYTES);
}

int bridge_kdf_iterations() { return g_iterations.load(); }

ScopedBridgeKdfIterations::ScopedBridgeKdfIterations(int iterations) : previous_(g_iterations.exchange(iterations)) {}

ScopedBridgeKdfIterations::~ScopedBridgeKdfIterations() { g_iterations.store(previous_); }

}  // namespace kestrix::vault
