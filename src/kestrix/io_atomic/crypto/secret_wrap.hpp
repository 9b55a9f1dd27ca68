#pragma once
// Wrapping of the one secret the program stores (the subtitle-service key): a versioned token
// "DPAPI_V1:" + Base64 of an opaque blob that only the current user can open.
//
// The blob is AES-256-GCM under a random per-user key kept in the file SECRET_KEY_FILE_NAME
// (mode 0600) inside the per-user folder (0700). The entropy text is bound to the blob as
// additional authenticated data, so a token opens only with the entropy it was made with. A token
// made for another user, on another machine, with another entropy, or altered in any byte does
// not open: unwrapping gives the empty text and one warning record. The secret itself never goes
// into a log record or an error text.

#include <string>
#include <string_view>

namespace kestrix {

// The token prefix: upper case, ending in a colon, compared case-sensitively.
inline constexpr std::string_view DPAPI_V1_PREFIX = "DPAPI_V1:";

// The entropy both directions use by default (16 ASCII characters). It is not a key: the
// protection rests on the per-user key file. Changing it makes every stored token unreadable.
inline constexpr std::string_view DPAPI_DEFAULT_ENTROPY = "Kx-Tavirel-6#Sq9";

// Name of the per-user key file inside the key folder.
inline constexpr const char* SECRET_KEY_FILE_NAME = "kestrix_secret.key";

// Message of the operating-system error for every refused protect or unprotect.
inline constexpr const char* DPAPI_FAILED_MESSAGE = "Windows DPAPI operation failed";

// The one routine that touches the protection key. `protect` true: returns the blob that
// protects `raw_bytes`; false: returns the bytes a blob protects. `key_dir` is the folder of the
// key file; empty means the per-user folder get_log_dir(). Protecting creates the key file when
// there is none; unprotecting never creates one.
// Raises OSError: DPAPI_FAILED_MESSAGE when a blob does not open (empty, damaged, foreign key or
// entropy, no key file); the same message with the system's reason when the key file cannot be
// made or read for protecting.
std::string _dpapi_run(std::string_view raw_bytes, std::string_view entropy, bool protect,
                       const std::string& key_dir = {});

// Empty text -> empty text (no key is touched); a text already beginning with the prefix ->
// unchanged; otherwise the token. Raises what _dpapi_run raises, and InvalidArgumentError when
// `plaintext` is not valid UTF-8.
std::string dpapi_encrypt_text(std::string_view plaintext, std::string_view entropy = DPAPI_DEFAULT_ENTROPY,
                               const std::string& key_dir = {});

// Empty -> empty; a text without the prefix (a value stored before wrapping) -> itself, nothing
// logged; a token -> the secret. A token that does not open (bad Base64, non-ASCII payload, a
// blob that fails to open, decrypted bytes that are not UTF-8) gives the empty text and one
// WARNING record "Failed to decrypt DPAPI_V1 secret: <reason>" on the program logger.
std::string dpapi_decrypt_text(std::string_view token, std::string_view entropy = DPAPI_DEFAULT_ENTROPY,
                               const std::string& key_dir = {});

}  // namespace kestrix
