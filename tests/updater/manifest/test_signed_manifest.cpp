/*
 * Drives verify_signed_manifest with manifests signed by a test key and checks the fields it
 * returns or the error it raises. An envelope carries a payload and a base64 signature; the
 * signature is checked over the canonical form of the parsed payload, and the payload's own fields
 * are judged only after it matches. Nesting depth is limited earlier still, while the text is
 * being read. The last tests cover the helpers for base64 decoding and for splitting and comparing
 * versions.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrix/io_atomic/formats/base64.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/updater/manifest/signed_manifest.hpp"
#include "signing_key.hpp"

using namespace kestrix;

namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The version has a blank on each side so that tests can see it trimmed. `extra` is pasted in
// before the closing brace, so it must start with a comma of its own.
std::string payload(const std::string& extra = "") {
  return "{\"latest_version\": \" v6.1.0 \", \"download_url\": \"https://downloads.example.org/k.exe\", "
         "\"installer_sha256\": \"" + kDigest + "\"" + extra + "}";
}

// The error text of verifying `manifest` with the test key ("" when it verifies).
std::string failure(const std::string& manifest, const std::string& pem = test::rsa4096_signer().public_pem) {
  // Turning the exception into text lets one comparison cover both outcomes: an empty result
  // stands for success, anything else is the message.
  try {
    verify_signed_manifest(manifest, pem);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace

TEST(SignedManifest, AValidManifestGivesItsSevenFields) {
  const std::string m = test::signed_manifest(payload(
      R"(, "released_at": " 2026-12-01 ", "file_size_bytes": 123456, "notes": {"en": "Fixes"}, "history": [1], "extra": "signed but dropped")"));
  // The payload has an eighth member, "extra", which the signature covers but the result has no
  // field for.
  const VerifiedUpdatePayload p = verify_signed_manifest(m, test::rsa4096_signer().public_pem);
  EXPECT_EQ(p.latest_version, "v6.1.0");
  EXPECT_EQ(p.released_at, "2026-12-01");
  EXPECT_EQ(p.download_url, "https://downloads.example.org/k.exe");
  EXPECT_EQ(p.installer_sha256, kDigest);
  // The size arrives as a JSON number and comes back as an integer; the two texts above lose their
  // outer blanks.
  EXPECT_EQ(p.file_size_bytes, 123456);
  EXPECT_EQ(canonical_json(p.notes), R"({"en":"Fixes"})");
  EXPECT_EQ(canonical_json(p.history), "[1]");

  // Only the three required members: the defaults.
  const VerifiedUpdatePayload q = verify_signed_manifest(test::signed_manifest(payload()), test::rsa4096_signer().public_pem);
  // Optional members that are absent become an empty text, zero, an empty object and an empty
  // array, so callers need no test for presence.
  EXPECT_EQ(q.released_at, "");
  EXPECT_EQ(q.file_size_bytes, 0);
  EXPECT_EQ(canonical_json(q.notes), "{}");
  EXPECT_EQ(canonical_json(q.history), "[]");
}

TEST(SignedManifest, TheSignatureCoversTheParsedValueNotItsLayout) {
  // The signature is made by hand over the canonical bytes, so that the envelope below can carry
  // the payload in a different layout.
  const std::string canonical = canonical_json(parse_manifest_json(payload()));
  const std::string sig = test::sign_pss_b64(test::rsa4096_signer(), canonical);
  // Members in another order, other blanks, an escape for a plain letter: the same bytes.
  const std::string relaid = "{ \"installer_sha256\":\"" + kDigest +
                             "\",\n \"download_url\" : \"https:\\/\\/downloads.example.org/k.exe\", \"latest_version\":\" v6.1.\\u0030 \"}";
  // The signature broken over lines with blanks inside.
  std::string broken;
  // Puts an escaped newline and a blank before characters 64, 128 and so on. The escape is needed
  // because a JSON string may not hold a raw newline; the parser turns it into a real one, which
  // the base64 decoder then has to skip.
  for (std::size_t i = 0; i < sig.size(); ++i) broken += (i % 64 == 0 && i > 0) ? "\\n " + sig.substr(i, 1) : sig.substr(i, 1);
  EXPECT_EQ(failure("{\"payload\": " + relaid + ", \"signature_b64\": \"" + broken + "\", \"other\": 1}"), "");
}

TEST(SignedManifest, EachStepFailsWithItsText) {
  const std::string pem = test::rsa4096_signer().public_pem;
  const std::string sig = test::sign_pss_b64(test::rsa4096_signer(), canonical_json(parse_manifest_json(payload())));
  // Both arguments are raw JSON, so a string must bring its own quotes; this is what lets a case
  // pass null as the signature or an array as the payload.
  auto envelope = [](const std::string& p, const std::string& s) { return "{\"payload\": " + p + ", \"signature_b64\": " + s + "}"; };
  const std::string bad_sig = "Invalid RSA-PSS signature on update manifest: ";
  // `text` is only the start of the expected message, because a signature failure can carry
  // further detail after its colon.
  struct Case {
    std::string manifest;
    std::string text;
  } cases[] = {
      {"[1, 2]", "Manifest must be a JSON object."},
      {"\"text\"", "Manifest must be a JSON object."},
      {envelope(payload(), "null"), "Manifest missing 'payload' or 'signature_b64'."},
      {envelope(payload(), "\"   \""), "Manifest missing 'payload' or 'signature_b64'."},
      {"{\"payload\": " + payload() + "}", "Manifest missing 'payload' or 'signature_b64'."},
      {envelope("\"a text\"", "\"" + sig + "\""), "Manifest missing 'payload' or 'signature_b64'."},
      {envelope("[1]", "\"" + sig + "\""), "Manifest missing 'payload' or 'signature_b64'."},
      // One character changed in a kept member and in one the result drops.
      {envelope(payload().replace(payload().find("6.1.0"), 5, "6.1.1"), "\"" + sig + "\""), bad_sig},
      {envelope(payload(", \"x\": 1"), "\"" + sig + "\""), bad_sig},
      // The same signature in the URL-safe alphabet: '-' and '_' are skipped, the groups break or mismatch.
      {test::signed_manifest(payload(), 32), bad_sig},
      {test::signed_manifest(R"({"latest_version": "   ", "download_url": "https://a.example/x", "installer_sha256": ")" + kDigest + "\"}"),
       "Manifest missing 'latest_version'."},
      {test::signed_manifest(R"({"latest_version": "6.1", "download_url": "http://a.example/x", "installer_sha256": ")" + kDigest + "\"}"),
       "URL must be a valid HTTPS URL."},
      {test::signed_manifest(R"({"latest_version": "6.1", "download_url": "https://a.example/x", "installer_sha256": ")" + kDigest.substr(1) + "\"}"),
       "Manifest missing or invalid 'installer_sha256' digest."},
      {test::signed_manifest(R"({"latest_version": "6.1", "download_url": "https://a.example/x", "installer_sha256": ")" + kDigest + "0\"}"),
       "Manifest missing or invalid 'installer_sha256' digest."},
      {test::signed_manifest(R"({"latest_version": "6.1", "download_url": "https://a.example/x", "installer_sha256": ")" + kDigest.substr(1) + "g\"}"),
       "Manifest missing or invalid 'installer_sha256' digest."},
  };
  // Cutting the message to the length of the expected text makes this a prefix test. A successful
  // verification gives an empty string and so fails every case.
  for (const auto& c : cases) EXPECT_EQ(failure(c.manifest, pem).substr(0, c.text.size()), c.text) << c.manifest.substr(0, 200);
  // A plain mismatch adds nothing after the colon.
  EXPECT_EQ(failure(envelope(payload(", \"x\": 1"), "\"" + sig + "\""), pem), bad_sig);
  // A tampered manifest fails at the signature whatever else is wrong with it.
  EXPECT_EQ(failure(envelope(R"({"latest_version": ""})", "\"" + sig + "\""), pem), bad_sig);
  // The URL-safe form of a good signature.
  std::string url_safe = sig;
  // Maps '+' to '-' and '/' to '_', the two characters in which the URL-safe alphabet differs from
  // the standard one.
  for (char& ch : url_safe) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  // A signature may contain neither character; the text is then unchanged and still verifies, so
  // there is nothing to expect.
  if (url_safe != sig) {
    EXPECT_NE(failure(envelope(payload(), "\"" + url_safe + "\""), pem), "");
  }
  // An elliptic-curve key.
  EXPECT_EQ(failure(test::signed_manifest(payload()), test::ec_public_pem()), "Embedded verification key is not an RSA public key.");
  // Not UTF-8; a byte-order mark.
  EXPECT_NE(failure("{\"payload\": \"\xFF\"}", pem), "");
  EXPECT_NE(failure("\xEF\xBB\xBF" + test::signed_manifest(payload()), pem), "");
}

// `levels` arrays, one inside the other, around `core`.
static std::string nested(std::size_t levels, const std::string& core = "1") {
  return std::string(levels, '[') + core + std::string(levels, ']');
}

TEST(SignedManifest, DeepNestingIsRefusedBeforeTheSignatureIsChecked) {
  const std::string pem = test::rsa4096_signer().public_pem;
  const std::string good = test::signed_manifest(payload());
  const std::string sig = good.substr(good.find("\"signature_b64\""));  // "signature_b64": "..."}
  const std::string too_deep = "Nesting deeper than 512 levels";
  // The smallest depth is already past the limit. The larger ones would strain a parser that
  // recursed once per level without a bound, since each level would take stack.
  for (const std::size_t levels : {std::size_t{1000}, std::size_t{60000}, std::size_t{250000}}) {
    std::string wrapped_in_objects;
    // Each round opens one object and leaves it open; the matching braces follow the good manifest
    // below.
    for (std::size_t i = 0; i < levels; ++i) wrapped_in_objects += "{\"a\": ";
    wrapped_in_objects += good + std::string(levels, '}');
    // The sixth form cuts the last brace off the good manifest to add one more member, then closes
    // it again. In the first two forms the signature no longer matches, yet the nesting message
    // must be the one that appears.
    const std::string manifests[] = {
        // Inside the payload: in a member, and the payload's value itself.
        "{\"payload\": " + payload(", \"history\": " + nested(levels)) + ", " + sig,
        "{\"payload\": {\"notes\": " + nested(levels, "{}") + "}, " + sig,
        // Around it: the whole envelope nested, in arrays and in objects; beside it in the envelope.
        nested(levels, good),
        wrapped_in_objects,
        good.substr(0, good.size() - 1) + ", \"extra\": " + nested(levels) + "}",
    };
    for (const std::string& m : manifests) {
      EXPECT_EQ(failure(m, pem).substr(0, too_deep.size()), too_deep) << levels << ": " << m.substr(0, 80);
    }
  }
  // The deepest manifest that is read: 512 levels in all (the envelope, the payload and 510 arrays).
  EXPECT_EQ(failure(test::signed_manifest(payload(", \"history\": " + nested(510))), pem), "");
  const VerifiedUpdatePayload deepest =
      verify_signed_manifest(test::signed_manifest(payload(", \"history\": " + nested(510))), pem);
  // The 510 arrays also have to be written back whole, so writing must cope with the same depth as
  // reading.
  EXPECT_EQ(canonical_json(deepest.history), nested(510));
  // One array around the deepest accepted manifest makes 513 levels, the first depth that is
  // refused.
  EXPECT_EQ(failure("[" + test::signed_manifest(payload(", \"history\": " + nested(510))) + "]", pem).substr(0, too_deep.size()),
            too_deep);
  // A correctly signed manifest still verifies.
  EXPECT_EQ(failure(good, pem), "");
}

TEST(SignedManifest, UpperCaseDigestAndSizeForms) {
  std::string upper = kDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string pem = test::rsa4096_signer().public_pem;
  // Signs a fresh manifest for each pair of values, so a refusal comes from the field and not from
  // the signature. `size` is raw JSON: a textual size needs its own quotes.
  auto with = [&](const std::string& digest, const std::string& size) {
    return verify_signed_manifest(test::signed_manifest(R"({"latest_version": "6.1", "download_url": "https://a.example/x", "installer_sha256": ")" +
                                                        digest + "\", \"file_size_bytes\": " + size + "}"),
                                  pem);
  };
  // An upper-case digest is accepted and returned in lower case, so later comparisons can be made
  // on plain text.
  EXPECT_EQ(with(upper, "1").installer_sha256, kDigest);
  EXPECT_EQ(with(kDigest, "\" 1234 \"").file_size_bytes, 1234);
  // A fraction is cut off, not rounded: 12.9 gives 12.
  EXPECT_EQ(with(kDigest, "12.9").file_size_bytes, 12);
  EXPECT_EQ(with(kDigest, "true").file_size_bytes, 1);
  EXPECT_EQ(with(kDigest, "false").file_size_bytes, 0);
  // A size that cannot be read as a number raises an error and does not fall back to the default
  // of zero.
  EXPECT_THROW(with(kDigest, "\"12 kB\""), InvalidArgumentError);
  EXPECT_THROW(with(kDigest, "[5]"), InvalidArgumentError);
}

TEST(SignedManifest, WithoutABuiltInKeyTheCheckFailsClosed) {
  UpdaterConstants none;
  // The call below names no key, so it depends on the constants in force; for the life of this
  // object those are default-constructed ones.
  ScopedUpdaterConstants scope(none);
  EXPECT_THROW(verify_signed_manifest(test::signed_manifest(payload())), CryptoError);
}

TEST(SignedManifest, LenientBase64) {
  EXPECT_EQ(decode_base64_lenient("aGVs bG8=\n"), "hello");
  // '-', '_' and '*' are dropped and not translated: what remains is "aGVsbG8=", which decodes to
  // "hello".
  EXPECT_EQ(decode_base64_lenient("a-G_Vs*bG8="), "hello");
  EXPECT_EQ(decode_base64_lenient(""), "");
  // Seven characters leave the last group of four unfinished. Missing padding is an error even
  // though stray characters are forgiven.
  EXPECT_THROW(decode_base64_lenient("aGVsbG8"), InvalidArgumentError);
  // Here the padding stands inside the group "aG=s", with data after it.
  EXPECT_THROW(decode_base64_lenient("aG=sbG8="), InvalidArgumentError);
  // "aA==" is a complete final group, so the "aGVs" behind it is refused.
  EXPECT_THROW(decode_base64_lenient("aA==aGVs"), InvalidArgumentError);
}

TEST(SignedManifest, VersionTuples) {
  // Parts are digit strings and not integers, so a number of any length survives. Leading zeros go
  // ("007" gives "7"), and a text without digits gives three zeros.
  struct Case {
    const char* text;
    SemverTuple tuple;
  } cases[] = {
      {"v6.0.1", {"6", "0", "1"}}, {"6.0.2", {"6", "0", "2"}}, {"6.1", {"6", "1"}},
      {"6.0.2-rc1", {"6", "0", "2", "1"}}, {"V7", {"7"}}, {"", {"0", "0", "0"}},
      {"beta", {"0", "0", "0"}}, {"06.007", {"6", "7"}},
      {"1.123456789012345678901234567890", {"1", "123456789012345678901234567890"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_semver_tuple(c.text), c.tuple) << c.text;
  auto cmp = [](const char* a, const char* b) { return compare_semver_tuples(parse_semver_tuple(a), parse_semver_tuple(b)); };
  // The sign of the result carries the order, as with strcmp.
  EXPECT_GT(cmp("6.0.10", "6.0.2"), 0);
  EXPECT_GT(cmp("6.1", "6.0.2"), 0);
  // When one version is the start of the other, the longer one is newer.
  EXPECT_GT(cmp("6.0.2.1", "6.0.2"), 0);
  EXPECT_EQ(cmp("v6.0.2", "6.0.2"), 0);
  EXPECT_LT(cmp("6.0.1", "6.0.2"), 0);
  // These 23-digit parts differ only in the last digit and do not fit a 64-bit integer.
  EXPECT_GT(cmp("1.99999999999999999999999", "1.99999999999999999999998"), 0);
  // Parts compare by numeric value; compared as plain text, "9" would come after "10".
  EXPECT_LT(cmp("1.9", "1.10"), 0);
}
