#include "kestrix/vault_bridge/vault/bridge_container.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/crypto/aes_gcm.hpp"
#include "kestrix/io_atomic/crypto/secure_random.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vault_bridge/vault/bridge_key.hpp"
#include "kestrix/vault_bridge/vault/bytes_literal.hpp"
#include "kestrix/vault_bridge/vault/vault_files.hpp"

namespace kestrix::vault {

namespace {

static_assert(first_plain_cap == 16777164 && std_plain_cap == 16777200);
static_assert(crypto::GCM_TAG_BYTES == GCM_TAG && crypto::GCM_NONCE_BYTES == NONCE_SIZE);

// Largest plaintext a "KESTRIX1" container may carry and still be opened.
constexpr std::size_t MAX_ONE_SHOT_PLAIN = max_kestrix1_rest - GCM_TAG;

[[noreturn]] void auth_failed() { throw VaultAuthError(std::string(AUTH_FAILED_MESSAGE)); }

// One 16 MiB block, not zero-filled (every byte used is read or computed first).
std::unique_ptr<unsigned char[]> block() { return std::make_unique_for_overwrite<unsigned char[]>(CHUNK_ENC_SIZE); }

std::span<const unsigned char, NONCE_SIZE> nonce_of(const unsigned char* header) {
  return std::span<const unsigned char, NONCE_SIZE>(header + MAGIC_SIZE + SALT_SIZE, NONCE_SIZE);
}

void encrypt_one_shot(SourceFile& src, const std::string& w_dst, std::string_view password) {
  // Header, then the plaintext sealed in place, then the tag: one buffer for all of it.
  std::string container;
  const std::size_t plain_len = read_up_to(src.fd.get(), container, HEADER_SIZE, src.size, MAX_ONE_SHOT_PLAIN + 1);
  // A source that grew past the reader's limit since its size was taken would give a container
  // that never opens again.
  if (plain_len > MAX_ONE_SHOT_PLAIN) throw OSError(std::string(SOURCE_CHANGED_MESSAGE));
  container.resize(HEADER_SIZE + plain_len + GCM_TAG);
  auto* bytes = reinterpret_cast<unsigned char*>(container.data());
  std::memcpy(bytes, MAGIC_KESTRIX1.data(), MAGIC_SIZE);
  crypto::random_fill({bytes + MAGIC_SIZE, SALT_SIZE});
  crypto::random_fill({bytes + MAGIC_SIZE + SALT_SIZE, NONCE_SIZE});
  const crypto::SecretBytes key = derive_bridge_key(password, {bytes + MAGIC_SIZE, SALT_SIZE});
  crypto::AesGcm gcm(key.span());
  gcm.seal(nonce_of(bytes), {}, {bytes + HEADER_SIZE, plain_len}, {bytes + HEADER_SIZE + plain_len, GCM_TAG});
  atomic_write_bytes(w_dst, container);
}

void encrypt_chunked(SourceFile& src, const std::string& w_dst, std::string_view password) {
  std::unique_ptr<unsigned char[]> current = block();
  std::unique_ptr<unsigned char[]> next = block();
  unsigned char* header = current.get();
  std::memcpy(header, MAGIC_KESTRIX3.data(), MAGIC_SIZE);
  crypto::random_fill({header + MAGIC_SIZE, SALT_SIZE});
  crypto::random_fill({header + MAGIC_SIZE + SALT_SIZE, NONCE_SIZE});
  std::array<unsigned char, NONCE_SIZE> base_nonce{};
  std::copy_n(header + MAGIC_SIZE + SALT_SIZE, NONCE_SIZE, base_nonce.begin());
  const crypto::SecretBytes key = derive_bridge_key(password, {header + MAGIC_SIZE, SALT_SIZE});
  crypto::AesGcm gcm(key.span());

  StagingFile staging(staging_path_for(w_dst));
  // Chunk 0 sits behind the header in the first block; later chunks fill their block from 0.
  std::size_t offset = HEADER_SIZE;
  std::size_t length = read_exact(src.fd.get(), current.get() + offset, first_plain_cap);
  // The size said "chunked" but nothing came: writing on would put an empty file, which no
  // reader opens, in the destination's place.
  if (length == 0) throw OSError(std::string(SOURCE_CHANGED_MESSAGE));
  for (std::uint64_t index = 0;; ++index) {
    const std::size_t next_length = read_exact(src.fd.get(), next.get(), std_plain_cap);
    const bool is_last = next_length == 0;
    const auto nonce = chunk_nonce(base_nonce, index);
    const auto aad = chunk_aad(static_cast<std::uint32_t>(index), is_last);
    unsigned char* plain = current.get() + offset;
    gcm.seal(nonce, aad, {plain, length}, {plain + length, GCM_TAG});
    staging.write(current.get(), offset + length + GCM_TAG);
    if (is_last) break;
    std::swap(current, next);
    offset = 0;
    length = next_length;
  }
  src.fd.close();
  staging.commit(w_dst);
}

void decrypt_one_shot(SourceFile& src, const unsigned char* header, const crypto::SecretBytes& key,
                      const std::string& w_dst) {
  std::string payload;
  const std::uint64_t rest_hint = src.size > HEADER_SIZE ? src.size - HEADER_SIZE : 0;
  // One byte over the limit, so an oversized payload is refused without being read whole.
  const std::size_t got = read_up_to(src.fd.get(), payload, 0, rest_hint, max_kestrix1_rest + 1);
  if (got == 0) throw VaultFormatError(std::string(EMPTY_KESTRIX1_MESSAGE));
  if (got > max_kestrix1_rest) throw VaultFormatError(std::string(KESTRIX1_TOO_LONG_MESSAGE));
  if (got < GCM_TAG) auth_failed();
  const std::size_t plain_len = got - GCM_TAG;
  auto* bytes = reinterpret_cast<unsigned char*>(payload.data());
  crypto::AesGcm gcm(key.span());
  // No file exists before the tag has verified.
  if (!gcm.open(nonce_of(header), {}, {bytes, plain_len}, {bytes + plain_len, GCM_TAG})) auth_failed();
  src.fd.close();
  StagingFile staging(decrypt_staging_path_for(w_dst));
  staging.write(bytes, plain_len);
  staging.commit(w_dst);
}

void decrypt_chunked(SourceFile& src, const unsigned char* header, const crypto::SecretBytes& key,
                     const std::string& w_dst, bool is_v3) {
  std::array<unsigned char, NONCE_SIZE> base_nonce{};
  std::copy_n(header + MAGIC_SIZE + SALT_SIZE, NONCE_SIZE, base_nonce.begin());
  crypto::AesGcm gcm(key.span());
  StagingFile staging(decrypt_staging_path_for(w_dst));
  std::unique_ptr<unsigned char[]> current = block();
  std::unique_ptr<unsigned char[]> next = block();
  std::size_t length = read_exact(src.fd.get(), current.get(), CHUNK_ENC_SIZE - HEADER_SIZE);
  bool saw_final = false;
  for (std::uint64_t index = 0; length > 0; ++index) {
    // The last chunk is the one the end of the file follows; a "KESTRIX3" chunk's sealed flag must
    // agree, so a stream cut at a chunk boundary or extended after its end does not verify.
    const std::size_t next_length = read_exact(src.fd.get(), next.get(), CHUNK_ENC_SIZE);
    const bool is_last = next_length == 0;
    const auto nonce = chunk_nonce(base_nonce, index);
    const auto aad = chunk_aad(static_cast<std::uint32_t>(index), is_last);
    if (length < GCM_TAG) auth_failed();
    const std::size_t plain_len = length - GCM_TAG;
    unsigned char* sealed = current.get();
    const std::span<const unsigned char> associated = is_v3 ? std::span<const unsigned char>(aad) : std::span<const unsigned char>();
    // Written only once the tag has verified: the library hands out plaintext before checking.
    if (!gcm.open(nonce, associated, {sealed, plain_len}, {sealed + plain_len, GCM_TAG})) auth_failed();
    staging.write(sealed, plain_len);
    if (is_last) {
      saw_final = true;
      break;
    }
    std::swap(current, next);
    length = next_length;
  }
  src.fd.close();
  if (!saw_final) {
    throw VaultFormatError(empty_stream_message(is_v3 ? MAGIC_KESTRIX3 : MAGIC_KESTRIX2));
  }
  staging.commit(w_dst);
}

}  // namespace

std::string empty_stream_message(std::string_view magic) {
  std::string text = "Empty or truncated ";
  text.append(magic).append(" encrypted stream.");
  return text;
}

std::string unknown_magic_message(std::string_view magic) {
  return "Unknown encrypted magic header: " + bytes_literal(magic);
}

std::array<unsigned char, NONCE_SIZE> chunk_nonce(std::span<const unsigned char, NONCE_SIZE> base, std::uint64_t index) {
  if (index >= MAX_CHUNK_COUNT) throw VaultFormatError(std::string(CHUNK_LIMIT_MESSAGE));
  std::array<unsigned char, NONCE_SIZE> nonce{};
  std::copy(base.begin(), base.end(), nonce.begin());
  const std::uint32_t counter = (std::uint32_t{base[8]} << 24) | (std::uint32_t{base[9]} << 16) |
                                (std::uint32_t{base[10]} << 8) | std::uint32_t{base[11]};
  const std::uint32_t mixed = counter ^ static_cast<std::uint32_t>(index);
  nonce[8] = static_cast<unsigned char>(mixed >> 24);
  nonce[9] = static_cast<unsigned char>(mixed >> 16);
  nonce[10] = static_cast<unsigned char>(mixed >> 8);
  nonce[11] = static_cast<unsigned char>(mixed);
  return nonce;
}

std::array<unsigned char, 5> chunk_aad(std::uint32_t index, bool is_last) {
  return {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
          static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index),
          static_cast<unsigned char>(is_last ? 0x01 : 0x00)};
}

void encrypt_file_bridge(const std::string& src_p, const std::string& dst_p, std::string_view password) {
  require_no_nul(src_p);
  require_no_nul(dst_p);
  const std::string w_src = win_extended_path(src_p);
  const std::string w_dst = win_extended_path(dst_p);
  make_parent_folder(w_dst);
  SourceFile src = open_source(w_src);
  ScopedSourceSizedHook::run(w_src);
  if (src.size < ONE_SHOT_THRESHOLD) {
    encrypt_one_shot(src, w_dst, password);
  } else {
    encrypt_chunked(src, w_dst, password);
  }
}

void decrypt_file_bridge(const std::string& src_p, const std::string& dst_p, std::string_view password) {
  require_no_nul(src_p);
  require_no_nul(dst_p);
  const std::string w_src = win_extended_path(src_p);
  const std::string w_dst = win_extended_path(dst_p);
  make_parent_folder(w_dst);
  SourceFile src = open_source(w_src);
  std::array<unsigned char, HEADER_SIZE> header{};
  if (read_exact(src.fd.get(), header.data(), HEADER_SIZE) < HEADER_SIZE) {
    throw VaultFormatError(std::string(HEADER_TOO_SHORT_MESSAGE));
  }
  const std::string_view magic(reinterpret_cast<const char*>(header.data()), MAGIC_SIZE);
  // The key comes first, whatever the magic says.
  const crypto::SecretBytes key = derive_bridge_key(password, {header.data() + MAGIC_SIZE, SALT_SIZE});
  if (magic == MAGIC_KESTRIX1) {
    decrypt_one_shot(src, header.data(), key, w_dst);
  } else if (magic == MAGIC_KESTRIX3 || magic == MAGIC_KESTRIX2) {
    decrypt_chunked(src, header.data(), key, w_dst, magic == MAGIC_KESTRIX3);
  } else {
    throw VaultFormatError(unknown_magic_message(magic));
  }
}

}  // namespace kestrix::vault
