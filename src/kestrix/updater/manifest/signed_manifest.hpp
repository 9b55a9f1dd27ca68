#pragma once
// The signed version manifest ("version.json") of the update checker: an envelope of `payload`
// and `signature_b64`, verified offline with RSA-PSS against the maker's public key built into
// the program before any field is used. Pure functions of their arguments and the built-in
// constants: no file, network or interface access.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/updater/manifest/canonical_json.hpp"

namespace kestrix {

// The update checker's constants. They come from the build (CMake options
// KESTRIX_UPDATER_PUBLIC_KEY_FILE, KESTRIX_VERSION_MANIFEST_URL, KESTRIX_UPDATE_HOSTS); without
// them the address lies under the reserved ".invalid" domain and there is no key, so a check fails
// closed and reaches no real service.
struct UpdaterConstants {
  std::string UPDATER_PUBLIC_KEY_PEM;         // PEM public key (SubjectPublicKeyInfo), or empty
  std::string DEFAULT_VERSION_MANIFEST_URL;   // https URL of version.json
  std::set<std::string> official_update_hosts;  // lower-case host names of the update endpoint
  std::string ca_file;                        // certificate authorities for the fetch; empty: the system's
};

// The constants in effect (the built-in ones unless a test replaced them).
const UpdaterConstants& updater_constants();
// The constants the program was built with.
const UpdaterConstants& built_in_updater_constants();

// Test seam: replaces the constants while the object lives. Not for concurrent installation.
class ScopedUpdaterConstants {
 public:
  explicit ScopedUpdaterConstants(UpdaterConstants constants);
  ~ScopedUpdaterConstants();
  ScopedUpdaterConstants(const ScopedUpdaterConstants&) = delete;
  ScopedUpdaterConstants& operator=(const ScopedUpdaterConstants&) = delete;

 private:
  UpdaterConstants constants_;
  const UpdaterConstants* previous_;
};

// The seven release fields that a verification returns, in this order.
struct VerifiedUpdatePayload {
  std::string latest_version;
  std::string released_at;
  std::string download_url;
  std::string installer_sha256;  // 64 lower-case hex digits
  std::int64_t file_size_bytes = 0;
  ManifestValue notes = ManifestValue::make_object();   // a text, or an object of language code to text
  ManifestValue history = ManifestValue::make_array();  // kept, read by nothing
};

// True when `text` is exactly 64 hexadecimal digits (either case).
bool matches_sha256_re(std::string_view text);

// Verifies `raw_manifest` (UTF-8 bytes) and returns its release fields, or throws:
// InvalidArgumentError with the texts "Manifest must be a JSON object.", "Manifest missing
// 'payload' or 'signature_b64'.", "Embedded verification key is not an RSA public key.",
// "Invalid RSA-PSS signature on update manifest: <reason>", "Manifest missing 'latest_version'.",
// "URL must be a valid HTTPS URL.", "Manifest missing or invalid 'installer_sha256' digest.", in
// that order of checking; the UTF-8, JSON, Base64 and key readers fail with their own texts. The
// signature is checked before any payload field. `public_key_pem` empty: the built-in key.
VerifiedUpdatePayload verify_signed_manifest(std::string_view raw_manifest,
                                             const std::optional<std::string>& public_key_pem = std::nullopt);

// A version as its runs of decimal digits, each a non-negative integer written without leading
// zeros ("0" for zero), as many as there are; (0, 0, 0) when the text holds no digit.
// "v6.0.1" gives (6, 0, 1), "6.0.2-rc1" gives (6, 0, 2, 1). Runs of any length stay exact.
using SemverTuple = std::vector<std::string>;
SemverTuple parse_semver_tuple(std::string_view ver_str);
// Element by element as integers; a tuple that is the start of the other is the smaller.
int compare_semver_tuples(const SemverTuple& a, const SemverTuple& b);

// validate_https_url's answer for the manifest's download address.
std::string _validate_https_url(std::string_view raw_url);

}  // namespace kestrix
