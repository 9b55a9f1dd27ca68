/*
 * Parses an icon's frame directory once, in the constructor, and checks each frame's byte range
 * there, so the lookups and the decode work from entries already known to lie inside the owned
 * bytes. Callers pick an index by size or take the largest, then decode that frame, which goes to
 * the PNG or the bitmap decoder by its first bytes.
 */
#include "kestrix/picture/ico_file.hpp"

#include <cstring>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/dib_decoder.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"

namespace kestrix {

namespace {

// Little-endian: bytes 2C 01 give 300. The casts keep bytes above 0x7F from sign-extending; the
// caller must have checked that both bytes exist.
std::uint32_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

}  // namespace

bool IcoFile::looks_like_ico(std::string_view b) {
  return b.size() >= 6 && u16(b, 0) == 0 && u16(b, 2) == 1 && u16(b, 4) > 0;
}

IcoFile::IcoFile(std::string bytes) : bytes_(std::move(bytes)) {
  if (!looks_like_ico(bytes_)) throw InvalidArgumentError("not an icon file");
  const std::size_t count = u16(bytes_, 4);
  // One frame needs 6 + 16 = 22 bytes; this bounds every directory read in the loop.
  if (6 + count * 16 > bytes_.size()) throw InvalidArgumentError("icon directory is truncated");
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    IcoEntry e;
    e.width = static_cast<std::uint8_t>(bytes_[at]) == 0 ? 256 : static_cast<std::uint8_t>(bytes_[at]);
    e.height = static_cast<std::uint8_t>(bytes_[at + 1]) == 0 ? 256 : static_cast<std::uint8_t>(bytes_[at + 1]);
    e.bit_count = static_cast<int>(u16(bytes_, at + 6));
    e.size = u32(bytes_, at + 8);
    e.offset = u32(bytes_, at + 12);
    // Added in 64 bits, since two 32-bit fields could wrap round and pass. One bad frame refuses
    // the whole file.
    if (static_cast<std::uint64_t>(e.offset) + e.size > bytes_.size() || e.size == 0) {
      throw InvalidArgumentError("icon frame lies outside the file");
    }
    entries_.push_back(e);
  }
}

std::vector<std::pair<int, int>> IcoFile::sizes() const {
  std::vector<std::pair<int, int>> out;
  for (const auto& e : entries_) out.emplace_back(e.width, e.height);
  return out;
}

std::optional<std::size_t> IcoFile::find(int width, int height) const {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    if (e.width != width || e.height != height) continue;
    // Strictly greater, so the earlier frame wins a tie.
    if (!best || e.bit_count > entries_[*best].bit_count) best = i;
  }
  return best;
}

std::size_t IcoFile::largest() const {
  // Index 0 exists: the constructor refuses a count of zero.
  std::size_t best = 0;
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    const auto& b = entries_[best];
    const long long area = static_cast<long long>(e.width) * e.height;
    const long long best_area = static_cast<long long>(b.width) * b.height;
    if (area > best_area || (area == best_area && e.bit_count > b.bit_count)) best = i;
  }
  return best;
}

RgbaImage IcoFile::decode(std::size_t index) const {
  if (index >= entries_.size()) throw InvalidArgumentError("no such icon frame");
  const auto& e = entries_[index];
  // A view into bytes_, not a copy.
  const std::string_view data(bytes_.data() + e.offset, e.size);
  static constexpr char kPng[] = "\x89PNG\r\n\x1a\n";
  try {
    if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) return decode_image_bytes(data);
    return decode_icon_dib(data);
  } catch (const ImageFormatError& err) {
    // Only format errors are translated; others, such as ImageTooLargeError, pass through
    // unchanged.
    throw InvalidArgumentError(err.what());
  }
}

}  // namespace kestrix
