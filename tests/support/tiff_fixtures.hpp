#pragma once
// A TIFF fixture the picture tests and benchmarks share.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrix::test {

// A grey TIFF of `width` x `height` whose strips of one row each all point at one zlib stream of
// `stream_bytes` zero bytes: each strip takes its first row's bytes from the stream's start.
inline std::string tiff_strips_sharing_one_stream(int width, int height, std::size_t stream_bytes) {
  const std::vector<unsigned char> zeros(stream_bytes, 0);
  uLongf packed_size = compressBound(static_cast<uLong>(stream_bytes));
  std::vector<unsigned char> packed(packed_size);
  if (compress2(packed.data(), &packed_size, zeros.data(), static_cast<uLong>(stream_bytes), 9) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  std::string t("II*\0", 4);
  const auto u16 = [&t](std::uint32_t v) {
    t.push_back(static_cast<char>(v & 0xFF));
    t.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  constexpr std::uint32_t kEntries = 9;
  const std::uint32_t offsets_at = 8 + 2 + 12 * kEntries + 4;
  const std::uint32_t counts_at = offsets_at + 4 * static_cast<std::uint32_t>(height);
  const std::uint32_t stream_at = counts_at + 4 * static_cast<std::uint32_t>(height);
  u32(8);
  u16(kEntries);
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  entry(256, 4, 1, static_cast<std::uint32_t>(width));
  entry(257, 4, 1, static_cast<std::uint32_t>(height));
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 8);
  entry(262, 3, 1, 1);
  entry(273, 4, static_cast<std::uint32_t>(height), offsets_at);
  entry(277, 3, 1, 1);
  entry(278, 4, 1, 1);
  entry(279, 4, static_cast<std::uint32_t>(height), counts_at);
  u32(0);
  for (int i = 0; i < height; ++i) u32(stream_at);
  for (int i = 0; i < height; ++i) u32(static_cast<std::uint32_t>(packed_size));
  t.append(reinterpret_cast<const char*>(packed.data()), packed_size);
  return t;
}

}  // namespace kestrix::test
