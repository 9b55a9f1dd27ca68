#pragma once
// Helpers of the vault tests: chosen salts and nonces for the writer, folder listings, files.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrix/io_atomic/crypto/secure_random.hpp"
#include "reference_codec.hpp"

namespace kestrix::test {

// While it lives, the secure generator hands out the given byte strings in order (each request
// must ask for exactly the next one's length), then fails.
class FixedRandom {
 public:
  explicit FixedRandom(std::vector<std::string> parts)
      : parts_(parts.begin(), parts.end()),
        scope_([this](std::span<unsigned char> out) {
          if (parts_.empty() || parts_.front().size() != out.size()) return false;
          std::copy(parts_.front().begin(), parts_.front().end(), out.begin());
          parts_.pop_front();
          return true;
        }) {}
  std::size_t left() const { return parts_.size(); }

 private:
  std::deque<std::string> parts_;
  crypto::ScopedRandomSource scope_;
};

inline std::string as_text(const Salt& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size()); }
inline std::string as_text(const Nonce& n) { return std::string(reinterpret_cast<const char*>(n.data()), n.size()); }

// A salt, and a base nonce whose bytes 8 to 11 are FF FF FF FF: there XOR and addition of the
// chunk index differ from chunk 1 on, and an addition would carry into byte 7.
inline Salt test_salt() {
  Salt s{};
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(0xA0 + i);
  return s;
}
inline Nonce test_nonce() { return {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0xFF, 0xFF, 0xFF, 0xFF}; }

// The names in a folder, sorted.
inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kestrix::test
