#pragma once
// The batch key envelope: the batch password of a client's batch, sealed to the lab station's
// RSA public key (RSA-OAEP, SHA-256, MGF1-SHA-256, empty label), stored raw as
// "00_KESTRIX_KEY_ENVELOPE.bin" beside the batch's packages. The station only opens envelopes.
//
// The envelope's payload is a UTF-8 JSON object whose member "password" is the batch password.
// Neither the passphrase, nor the payload, nor the password ever reaches an error text, a log
// line or standard error: payload errors carry one fixed text of ours.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/crypto/evp_handles.hpp"

namespace kestrix::vault {

inline constexpr std::string_view KEY_ENVELOPE_FILE_NAME = "00_KESTRIX_KEY_ENVELOPE.bin";
// A PEM private key file longer than this is refused unread.
inline constexpr std::size_t MAX_PRIVATE_KEY_FILE_BYTES = 1048576;

inline constexpr std::string_view NOT_RSA_KEY_MESSAGE = "Loaded private key is not an RSA private key.";
inline constexpr std::string_view EMPTY_ENVELOPE_PASSWORD_MESSAGE = "Empty password inside RSA key envelope.";
inline constexpr std::string_view INVALID_ENVELOPE_PAYLOAD_MESSAGE = "Invalid key envelope payload.";

// The passphrase bytes for the key loader: none for none and for the empty text, otherwise the
// text's UTF-8 bytes unchanged (a passphrase of blanks stays blanks).
std::optional<crypto::SecretBytes> _decode_pem_password(const std::optional<std::string_view>& priv_key_password);

// Opens the envelope at `envelope_path` with the PEM private key at `priv_pem_path` (protected
// by `priv_key_password`, or not; a passphrase for an unprotected key is ignored) and returns the
// batch password, never empty. The key is loaded and checked before the envelope is touched, so
// the key's error is the one reported when both are bad. Throws:
//   OSError              a file missing or unreadable;
//   CryptoError          key text not loadable (bad PEM, wrong or missing passphrase, a key file
//                        over 1 MiB), envelope not decryptable (wrong length, other key pair,
//                        altered bytes);
//   WrongTypeError       NOT_RSA_KEY_MESSAGE;
//   InvalidArgumentError INVALID_ENVELOPE_PAYLOAD_MESSAGE (payload not strict UTF-8, a byte-order
//                        mark, not JSON, not an object), EMPTY_ENVELOPE_PASSWORD_MESSAGE.
// The member "password": missing, null, false, zero, "", [] or {} count as empty; a string is
// used exactly as stored; any other value as its JSON text.
std::string decrypt_key_envelope_rsa(const std::string& envelope_path, const std::string& priv_pem_path,
                                     const std::optional<std::string_view>& priv_key_password = std::nullopt);

}  // namespace kestrix::vault
