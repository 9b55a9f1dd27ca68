#pragma once
// Whether a file's first bytes agree with its extension, so that truncated, zero-filled or
// mislabelled files are caught before anything tries to decode them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// Verifies actual binary signatures to detect truncated or fake files.
class MagicByteValidator {
 public:
  MagicByteValidator() = delete;

  // Lower-case extension (dot included) -> the byte strings of which the file must begin with
  // one. ".webp" only marks the extension as tested; its rule is "RIFF" at the start and
  // "WEBP" anywhere in the first 16 bytes.
  static inline const std::map<std::string, std::vector<std::string>, std::less<>> SIGNATURES = {
      {".jpg", {std::string("\xFF\xD8\xFF", 3)}},
      {".jpeg", {std::string("\xFF\xD8\xFF", 3)}},
      {".png", {std::string("\x89PNG\r\n\x1A\n", 8)}},
      {".gif", {"GIF87a", "GIF89a"}},
      {".bmp", {"BM"}},
      {".webp", {"RIFF"}},
      {".flac", {"fLaC"}},
      {".ogg", {"OggS"}},
      {".pdf", {"%PDF"}},
  };

  static constexpr std::size_t MIN_FILE_BYTES = 16;
  static constexpr std::size_t HEADER_BYTES = 32;

  // False for a file under 16 bytes, an empty or all-zero header, or a header that does not
  // match its extension's entry; true when it matches or the extension has no entry. Failures
  // give false with one diagnostic line naming the base name. Never raises.
  static bool is_valid_media_header(std::string_view filepath);
};

}  // namespace kestrix
