#pragma once
// A test signer for update manifests: an RSA key pair made in the test, the payload's canonical
// bytes signed with RSA-PSS (SHA-256, MGF1-SHA-256) at a chosen salt length, and the envelope.

#include <string>

#include "kestrix/updater/manifest/canonical_json.hpp"

namespace kestrix::test {

struct TestSigner {
  std::string public_pem;
  void* pkey = nullptr;  // EVP_PKEY of the private key
};

// One 4096-bit RSA key pair per process (making one takes a moment).
const TestSigner& rsa4096_signer();
// A P-256 public key in PEM.
std::string ec_public_pem();

// Base64 (standard alphabet) of the RSA-PSS signature over `message`; salt_len -1: the maximum.
std::string sign_pss_b64(const TestSigner& signer, const std::string& message, int salt_len = -1);

// The manifest text {"payload": <payload as given>, "signature_b64": <signature of its canonical form>}.
std::string signed_manifest(const std::string& payload_json, int salt_len = -1);

std::string base64(const std::string& bytes);

}  // namespace kestrix::test
