#pragma once
// One update check: the manifest address chosen (an override only for the endpoint's own hosts),
// version.json fetched with one bounded HTTPS GET carrying three fixed headers and nothing about
// the user or the machine, verified, and compared with the running version. And the check of a
// downloaded installer against the digest the manifest publishes. Nothing is downloaded or run.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestrix/updater/manifest/signed_manifest.hpp"

namespace kestrix {

inline constexpr long long UPDATE_MANIFEST_MAX_BYTES = 524288;
inline constexpr const char* UPDATE_CHECK_USER_AGENT = "Kestrix-UpdateCheck/1.0";

// The verified release fields with the running version and the comparison.
struct UpdateCheckResult : VerifiedUpdatePayload {
  std::string current_version;  // APP_VERSION, "v" and the number
  bool has_update = false;      // the manifest's version is strictly greater than the running one
};

// Performs one check. KESTRIX_VERSION_URL, read at every call, takes precedence when set and not
// empty: it must be a safe https address on one of official_update_hosts. Otherwise the target is
// `manifest_url` (checked for https only) or DEFAULT_VERSION_MANIFEST_URL. Raises:
//   InvalidArgumentError "URL must be a valid HTTPS URL.",
//     "KESTRIX_VERSION_URL host '<host>' is not in official allowlist.", the cap message, and the
//     verification's texts;
//   HttpStatusError for a final status outside 200-299; std::runtime_error "HTTP <n>" for a
//   success status other than 200; the fetch's network and time-out errors.
UpdateCheckResult fetch_and_verify_update(const std::optional<std::string>& manifest_url = std::nullopt,
                                          double timeout = 10.0,
                                          const std::optional<std::string>& public_key_pem = std::nullopt);

// Whether the file's SHA-256 equals `expected_sha256` (trimmed, either case), and the file's
// digest in lower-case hex. A digest that is not 64 hex digits raises InvalidArgumentError
// "Invalid expected SHA-256 digest." before the file is opened; a file that cannot be opened
// (also a FIFO or a device: it is opened without blocking and must be a regular file) or read
// raises OSError.
std::pair<bool, std::string> verify_downloaded_file_sha256(std::string_view file_path, std::string_view expected_sha256);

}  // namespace kestrix
