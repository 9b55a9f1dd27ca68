#include "kestrix/vault_bridge/vault/key_envelope.hpp"

#include <nlohmann/json.hpp>

#include "kestrix/io_atomic/crypto/private_keys.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/vault_bridge/vault/vault_files.hpp"

namespace kestrix::vault {

namespace {

// Wipes a buffer of secret text when it goes.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { crypto::cleanse(text); }
};

[[noreturn]] void invalid_payload() { throw InvalidArgumentError(std::string(INVALID_ENVELOPE_PAYLOAD_MESSAGE)); }

// Python's truth value of a JSON value: null, false, zero, "" and empty containers are false.
bool truthy(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return false;
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float: return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object: return !value.empty();
    default: return true;
  }
}

// The password out of the decrypted payload. Parsing never raises: the parser's own error texts
// quote the bytes where it stopped, which here would be the password.
std::string password_from_payload(std::string_view payload) {
  if (utf8_invalid_offset(payload) != std::string_view::npos) invalid_payload();
  // The parser would skip a byte-order mark silently; strict UTF-8 text of JSON has none.
  if (payload.substr(0, 3) == "\xEF\xBB\xBF") invalid_payload();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
  } catch (...) {
    invalid_payload();
  }
  if (doc.is_discarded() || !doc.is_object()) invalid_payload();
  std::string password;
  const auto member = doc.find("password");
  if (member != doc.end() && truthy(*member)) {
    if (member->is_string()) {
      std::string& stored = member->get_ref<std::string&>();
      password = stored;
      crypto::cleanse(stored);
    } else {
      password = member->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  if (password.empty()) throw InvalidArgumentError(std::string(EMPTY_ENVELOPE_PASSWORD_MESSAGE));
  return password;
}

}  // namespace

std::optional<crypto::SecretBytes> _decode_pem_password(const std::optional<std::string_view>& priv_key_password) {
  if (!priv_key_password || priv_key_password->empty()) return std::nullopt;
  return crypto::SecretBytes(priv_key_password->data(), priv_key_password->size());
}

std::string decrypt_key_envelope_rsa(const std::string& envelope_path, const std::string& priv_pem_path,
                                     const std::optional<std::string_view>& priv_key_password) {
  require_no_nul(envelope_path);
  require_no_nul(priv_pem_path);

  // 1-3: the key, loaded and checked before the envelope is looked at.
  crypto::PkeyPtr key;
  {
    SourceFile key_file = open_source(win_extended_path(priv_pem_path));
    std::string pem;
    WipeOnExit wipe{pem};
    const std::size_t got = read_up_to(key_file.fd.get(), pem, 0, key_file.size, MAX_PRIVATE_KEY_FILE_BYTES + 1);
    if (got > MAX_PRIVATE_KEY_FILE_BYTES) {
      throw CryptoError("Cannot load the private key: the key file is larger than 1 MiB");
    }
    const std::optional<crypto::SecretBytes> passphrase = _decode_pem_password(priv_key_password);
    key = crypto::load_private_key_pem(pem, passphrase ? &*passphrase : nullptr);
  }
  if (!crypto::is_rsa_key(*key)) throw WrongTypeError(std::string(NOT_RSA_KEY_MESSAGE));

  // 4-5: the envelope, read no further than one byte past the modulus length (any other length
  // fails to decrypt), then opened.
  const std::size_t modulus_bytes = crypto::key_size_bytes(*key);
  std::string envelope;
  {
    SourceFile envelope_file = open_source(win_extended_path(envelope_path));
    read_up_to(envelope_file.fd.get(), envelope, 0, envelope_file.size, modulus_bytes + 1);
  }
  const crypto::SecretBytes payload = crypto::rsa_oaep_sha256_decrypt(
      *key, {reinterpret_cast<const unsigned char*>(envelope.data()), envelope.size()});

  // 6-9: the payload.
  return password_from_payload(payload.view());
}

}  // namespace kestrix::vault
