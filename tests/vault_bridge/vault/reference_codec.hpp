#pragma once
// An independent encoder and decoder of the vault container format for the tests, written from
// the format's description on raw cipher-library calls, with its own chunk layout, nonce and
// associated-data arithmetic. The product and this codec must read each other's containers;
// a nonce or associated-data mistake in either shows at once.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix::test {

using Salt = std::array<unsigned char, 16>;
using Nonce = std::array<unsigned char, 12>;

// Which body to build: '1' one-shot, '2' legacy chunked without associated data, '3' chunked.
std::string ref_encrypt(std::string_view plain, std::string_view password, char variant, const Salt& salt,
                        const Nonce& base_nonce, int iterations = 250000);

enum class RefOutcome { ok, format_error, auth_error };

// Opens any variant; `plain` gets the plaintext on success.
RefOutcome ref_decrypt(std::string_view container, std::string_view password, std::string& plain,
                       int iterations = 250000);

// Deterministic bytes for plaintexts (different in every chunk).
std::string pattern_bytes(std::size_t size, std::uint64_t seed);

}  // namespace kestrix::test
