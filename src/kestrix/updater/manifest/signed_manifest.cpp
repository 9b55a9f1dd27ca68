/*
 * Checks the signature of an update manifest and only then reads its release fields, and it also
 * parses and compares version numbers. The raw bytes become a ManifestValue tree, whose payload is
 * rewritten in canonical form and verified against an RSA key. The fields are taken from that same
 * tree, so what was verified is what is returned. The default key comes from updater_constants(),
 * which follows a file-wide pointer that ScopedUpdaterConstants can redirect for a time.
 */
#include "kestrix/updater/manifest/signed_manifest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/formats/base64.hpp"
#include "kestrix/io_atomic/crypto/public_keys.hpp"
#include "kestrix/io_atomic/crypto/private_keys.hpp"  // is_rsa_key
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/updater_build_constants.hpp"

namespace kestrix {

namespace {

// Null means that the built-in constants apply. The pointer is not synchronised, and it does not
// own what it points to.
const UpdaterConstants* g_constants = nullptr;

std::string trimmed(std::string_view s) { return std::string(unicode_strip(s)); }

// The text form of a member where a text is expected: "" when absent, a text as it is, a number
// as the canonical form writes it, true as "True", anything else in its canonical JSON form.
std::string text_form(const ManifestValue* v) {
  // Every falsy value counts as absent, not only a missing member: a latest_version of 0 or false
  // gives "" and is reported as missing.
  if (v == nullptr || !v->truthy()) return {};
  switch (v->kind) {
    case ManifestValue::Kind::text: return v->text;
    case ManifestValue::Kind::integer: return v->integer;
    case ManifestValue::Kind::boolean: return "True";
    default: return canonical_json(*v);
  }
}

std::int64_t file_size_of(const ManifestValue* v) {
  static const char* const kBad = "Manifest 'file_size_bytes' is not a whole number of bytes.";
  if (v == nullptr || !v->truthy()) return 0;
  switch (v->kind) {
    case ManifestValue::Kind::boolean: return 1;
    case ManifestValue::Kind::real: {
      const double t = std::trunc(v->real);
      // The limits lie just inside the 64-bit range (about 9.22e18), because converting a double
      // outside it is undefined behaviour. A fraction is cut off: 10.9 gives 10.
      if (!std::isfinite(t) || t < -9.2e18 || t > 9.2e18) throw InvalidArgumentError(kBad);
      return static_cast<std::int64_t>(t);
    }
    case ManifestValue::Kind::integer:
    case ManifestValue::Kind::text: {
      const std::string s = trimmed(v->kind == ManifestValue::Kind::text ? v->text : v->integer);
      std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
      // The whole text is checked first because std::stoll would accept "12abc" as 12. An optional
      // sign may lead, but a sign alone or a text of blanks is refused, and so is the text "12.5",
      // although the number 12.5 gives 12.
      if (i == s.size() || !std::all_of(s.begin() + static_cast<long>(i), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw InvalidArgumentError(kBad);
      try {
        std::size_t used = 0;
        // Digits alone can still exceed 64 bits; stoll then throws, and the catch turns that into
        // the same message as other bad sizes.
        const long long n = std::stoll(s, &used, 10);
        return n;
      } catch (const std::exception&) {
        throw InvalidArgumentError(kBad);
      }
    }
    default: throw InvalidArgumentError(kBad);
  }
}

std::string strip_digit_zeros(std::string digits) {
  // "007" gives "7", and "000" gives "0" rather than an empty text; compare_semver_tuples relies
  // on this form.
  const std::size_t nz = digits.find_first_not_of('0');
  return nz == std::string::npos ? std::string("0") : digits.substr(nz);
}

}  // namespace

const UpdaterConstants& built_in_updater_constants() {
  // Filled once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const UpdaterConstants built_in = [] {
    UpdaterConstants c;
    c.UPDATER_PUBLIC_KEY_PEM = std::string(build_constants::UPDATER_PUBLIC_KEY_PEM);
    c.DEFAULT_VERSION_MANIFEST_URL = std::string(build_constants::DEFAULT_VERSION_MANIFEST_URL);
    for (std::string_view h : build_constants::OFFICIAL_UPDATE_HOSTS) c.official_update_hosts.insert(std::string(h));
    return c;
  }();
  return built_in;
}

const UpdaterConstants& updater_constants() { return g_constants != nullptr ? *g_constants : built_in_updater_constants(); }

ScopedUpdaterConstants::ScopedUpdaterConstants(UpdaterConstants constants)
    : constants_(std::move(constants)), previous_(g_constants) {
  // The pointer leads into this object, so a reference got from updater_constants() meanwhile must
  // not outlive it. Nested objects have to end in reverse order, as scopes do, for each to put
  // back the right predecessor.
  g_constants = &constants_;
}

ScopedUpdaterConstants::~ScopedUpdaterConstants() { g_constants = previous_; }

bool matches_sha256_re(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

VerifiedUpdatePayload verify_signed_manifest(std::string_view raw_manifest, const std::optional<std::string>& public_key_pem) {
  // UTF-8, then JSON.
  if (const std::size_t bad = utf8_invalid_offset(raw_manifest); bad != std::string_view::npos) {
    throw EncodingError("'utf-8' codec can't decode the manifest at byte " + std::to_string(bad) + ": invalid UTF-8");
  }
  const ManifestValue envelope = parse_manifest_json(raw_manifest);
  // The envelope.
  if (!envelope.is_object()) throw InvalidArgumentError("Manifest must be a JSON object.");
  // The signature covers the canonical form of this member, so white space and key order in the
  // received text do not matter. Other members of the envelope are not covered by it, and none but
  // the signature is read.
  const ManifestValue* payload = envelope.find("payload");
  const std::string signature_text = trimmed(text_form(envelope.find("signature_b64")));
  if (payload == nullptr || !payload->is_object() || signature_text.empty())
    throw InvalidArgumentError("Manifest missing 'payload' or 'signature_b64'.");
  // The signed bytes.
  const std::string canonical = canonical_json(*payload);
  // The signature.
  if (std::any_of(signature_text.begin(), signature_text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    throw EncodingError("'ascii' codec can't encode the signature: it holds a non-ASCII character");
  const std::string signature = decode_base64_lenient(signature_text);
  // The key.
  const std::string pem = public_key_pem && !public_key_pem->empty() ? *public_key_pem : updater_constants().UPDATER_PUBLIC_KEY_PEM;
  // A missing key ends the check with its own message before the key reader is given an empty
  // text.
  if (pem.empty()) throw CryptoError("Cannot load the public key: no update verification key was built into this program");
  crypto::PkeyPtr key = crypto::load_public_key_pem(pem);
  if (!crypto::is_rsa_key(*key)) throw InvalidArgumentError("Embedded verification key is not an RSA public key.");
  // RSA-PSS, SHA-256, MGF1-SHA-256, maximum salt.
  std::string reason;
  bool ok = false;
  // An exception from the verification leaves ok false and supplies the reason, so callers see the
  // same InvalidArgumentError as for a signature that does not match.
  try {
    ok = crypto::rsa_pss_sha256_max_salt_verify(
        *key, canonical,
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()), &reason);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  if (!ok) throw InvalidArgumentError("Invalid RSA-PSS signature on update manifest: " + reason);
  // The fields, now that they are known to be the maker's.
  VerifiedUpdatePayload out;
  out.latest_version = trimmed(text_form(payload->find("latest_version")));
  if (out.latest_version.empty()) throw InvalidArgumentError("Manifest missing 'latest_version'.");
  out.download_url = _validate_https_url(text_form(payload->find("download_url")));
  // Lower-casing comes before the check, so a digest in capitals is accepted and still returned in
  // the one form the struct promises.
  out.installer_sha256 = ascii_lower(trimmed(text_form(payload->find("installer_sha256"))));
  if (out.installer_sha256.empty() || !matches_sha256_re(out.installer_sha256))
    throw InvalidArgumentError("Manifest missing or invalid 'installer_sha256' digest.");
  out.released_at = trimmed(text_form(payload->find("released_at")));
  out.file_size_bytes = file_size_of(payload->find("file_size_bytes"));
  // A falsy value such as null or "" leaves the default in place, so notes stays an empty object
  // and history an empty array.
  if (const ManifestValue* notes = payload->find("notes"); notes != nullptr && notes->truthy()) out.notes = *notes;
  if (const ManifestValue* history = payload->find("history"); history != nullptr && history->truthy()) out.history = *history;
  return out;
}

SemverTuple parse_semver_tuple(std::string_view ver_str) {
  SemverTuple out;
  std::string run;
  for (char c : ver_str) {
    if (c >= '0' && c <= '9') {
      run.push_back(c);
    } else if (!run.empty()) {
      out.push_back(strip_digit_zeros(std::move(run)));
      // A moved-from string has an unspecified content, so it is cleared before the next run of
      // digits is collected.
      run.clear();
    }
  }
  if (!run.empty()) out.push_back(strip_digit_zeros(std::move(run)));
  if (out.empty()) out = {"0", "0", "0"};
  return out;
}

int compare_semver_tuples(const SemverTuple& a, const SemverTuple& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Both without leading zeros: the longer run is the larger number, else the digits decide.
    if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
    if (const int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
  }
  // All shared elements are equal here, so the count decides: (6, 0) is smaller than (6, 0, 0),
  // not equal to it.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string _validate_https_url(std::string_view raw_url) { return validate_https_url(raw_url); }

}  // namespace kestrix
