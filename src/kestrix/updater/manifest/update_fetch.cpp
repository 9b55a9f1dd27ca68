/*
 * Chooses the manifest address, fetches and verifies the manifest, and separately hashes a local
 * file against a published digest. In an update check, the signature step comes before the version
 * comparison, so the release fields compared are those the verifier returned. The two public
 * functions share no mutable state here and block their caller until done. Failures leave as
 * exceptions, so a false in the file check's pair means only that the digests differ.
 */
#include "kestrix/updater/manifest/update_fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "kestrix/app_info.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

constexpr std::size_t INSTALLER_HASH_CHUNK = 1048576;

std::string target_url(const std::optional<std::string>& manifest_url) {
  const UpdaterConstants& k = updater_constants();
  const char* env = std::getenv("KESTRIX_VERSION_URL");
  if (env != nullptr && *env != '\0') {
    const std::string checked = validate_https_url(env);
    // The host comes from the validated string that is also returned, so the address tested is the
    // one fetched.
    const std::string host = url_hostname(checked);
    if (k.official_update_hosts.count(host) == 0)
      throw InvalidArgumentError("KESTRIX_VERSION_URL host '" + host + "' is not in official allowlist.");
    return checked;
  }
  if (manifest_url && !manifest_url->empty()) return validate_https_url(*manifest_url);
  return validate_https_url(k.DEFAULT_VERSION_MANIFEST_URL);
}

}  // namespace

UpdateCheckResult fetch_and_verify_update(const std::optional<std::string>& manifest_url, double timeout,
                                          const std::optional<std::string>& public_key_pem) {
  const std::string url = target_url(manifest_url);
  HttpsFetchOptions options;
  options.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}, {"User-Agent", UPDATE_CHECK_USER_AGENT}};
  options.timeout = timeout;
  options.max_bytes = UPDATE_MANIFEST_MAX_BYTES;
  options.ca_file = updater_constants().ca_file;
  const HttpsResponse response = https_fetch_bytes(url, options);
  // Other success codes stop here: a 204, for example, has no manifest to verify.
  if (response.status != 200) throw std::runtime_error("HTTP " + std::to_string(response.status));

  UpdateCheckResult result;
  // The cast assigns only the base part; the two fields of the derived struct are filled below.
  static_cast<VerifiedUpdatePayload&>(result) = verify_signed_manifest(response.body, public_key_pem);
  result.current_version = std::string(APP_VERSION);
  // An equal or older release gives false. APP_VERSION_NUMBER is parsed because APP_VERSION
  // carries a "v" for display.
  result.has_update = compare_semver_tuples(parse_semver_tuple(result.latest_version),
                                            parse_semver_tuple(APP_VERSION_NUMBER)) > 0;
  return result;
}

std::pair<bool, std::string> verify_downloaded_file_sha256(std::string_view file_path, std::string_view expected_sha256) {
  std::string expected(unicode_strip(expected_sha256));
  // The comparison at the end is byte for byte against lower-case hex, so "AB12" must become
  // "ab12" first.
  for (char& c : expected)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  if (!matches_sha256_re(expected)) throw InvalidArgumentError("Invalid expected SHA-256 digest.");

  const std::string path = win_extended_path(file_path);
  // Opened without blocking, so a FIFO or a device named here cannot hang the verification; only
  // a regular file is read.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) throw OSError(errno, "Cannot open '" + std::string(file_path) + "'");
  struct stat st {};
  // The open descriptor is examined, not the path, so the file tested is the one read even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) throw OSError(errno, "Cannot read '" + std::string(file_path) + "'");
  if (!S_ISREG(st.st_mode)) throw OSError(EINVAL, "Not a regular file: '" + std::string(file_path) + "'");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  crypto::Digest digest(crypto::DigestKind::Sha256);
  std::vector<char> buf(INSTALLER_HASH_CHUNK);
  // Short reads are fine, since only the n bytes received are hashed. With full reads, 2621440
  // bytes arrive as 1048576, 1048576 and 524288, then 0 ends the loop.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, "Cannot read '" + std::string(file_path) + "'");
    }
    if (n == 0) break;
    digest.update(buf.data(), static_cast<std::size_t>(n));
  }
  std::string actual = digest.hex();
  return {actual == expected, actual};
}

}  // namespace kestrix
