#pragma once
// Message digests (SHA-256 for file identity and verification, MD5 where a format names it) on the
// cryptographic layer: one incremental digest object, fed in pieces, read once as lower-case hex.

#include <cstddef>
#include <memory>
#include <string>

namespace kestrix::crypto {

enum class DigestKind { Sha256, Md5 };

class Digest {
 public:
  // Throws std::runtime_error when the library cannot start the digest.
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // Adds `n` bytes; throws std::runtime_error when the library refuses them.
  void update(const void* data, std::size_t n);
  // The digest of everything added, in lower-case hex. Call once.
  std::string hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace kestrix::crypto
