#pragma once
// What a JPEG's data tells of its scans as a decoder reads it, and where its coded data may end.
//
// JpegScanWatch follows the markers of the bytes a decoder is given (the segments' lengths, the
// frame's components, each scan's components, the coded data between) up to the end marker. A
// sequential file codes each component in one scan; one whose scans, when its end marker comes
// (its own or one its byte source supplied), left a component out gives that component's rows
// from nothing (libjpeg says nothing of it), and is unreadable. A progressive file's scans are
// judged by libjpeg's record of the coefficients they coded (decoder_standins.cpp).
//
// jpeg_coded_data_end tells where the bytes a decoder may read end: zero bytes that run up to the
// end of the data are no coded data (a file cut short and zero-filled, as recovery tools and
// cards leave one) but for the one a sound scan can end with, and are not given to the decoder.
// Zero bits are valid codes: handed over, they would decode as rows the file never held.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrix {

class JpegScanWatch {
 public:
  // Follows the next `n` bytes given to the decoder.
  void feed(const std::uint8_t* bytes, std::size_t n);
  // The end marker came after scans that left a component of a sequential frame out.
  bool components_missing() const { return components_missing_; }
  // The end marker has been read.
  bool ended() const { return state_ == State::ended; }

 private:
  enum class State { between, marker, length_high, length_low, body, coded, coded_marker, ended };
  void segment_done();
  void end_marker();

  State state_ = State::between;
  std::uint8_t code_ = 0;       // the marker whose segment is being read
  std::size_t left_ = 0;        // bytes of its segment still to come
  std::size_t body_used_ = 0;   // bytes of the segment kept in body_
  // The start of a frame or scan header, as much as it names components.
  std::array<std::uint8_t, 6 + 3 * 255> body_{};
  bool saw_frame_ = false;
  bool progressive_ = false;
  std::array<bool, 256> in_frame_{};
  std::array<bool, 256> in_scan_{};
  bool components_missing_ = false;
};

// Where the zero bytes that run up to `end` start, in data whose bytes `read_back(offset, n)`
// gives (fewer than asked, or none, on a read failure): `end` when the byte before it is not
// zero, 0 when every byte is. Reads only the zeros and the byte before them, in chunks that grow.
// Nullopt when the data cannot be read back.
std::optional<std::int64_t> jpeg_zeros_before(
    std::int64_t end, const std::function<std::size_t(std::int64_t, std::uint8_t*, std::size_t)>& read_back);

// Where the bytes a JPEG decoder may read end, for data of `size` bytes whose bytes
// `read_back(offset, n)` gives (fewer than asked, or none, on a read failure). Reads only the zeros
// at the end. -1 when the data cannot be read back (nothing is then held back).
//
// A sound scan may end on one whole zero byte (the codes of the last blocks of a standard table,
// two flat colour blocks of four zero bits each, fill one; a last byte that is not whole is padded
// with one bits), so one zero byte that ends the data is given. A run of two or more is no coded
// data: a file cut short and zero-filled leaves the zeros of its lost data and of its end marker,
// and the data ends after its last byte that is not zero. Its decode then runs out of data where
// the cut came, however few codes were lost. A sound scan whose own codes end on two zero bytes
// (about one photo in six hundred) has the bytes of such a cut once it has lost its end marker,
// and is unreadable without it.
std::int64_t jpeg_coded_data_end(std::int64_t size,
                                 const std::function<std::size_t(std::int64_t, std::uint8_t*, std::size_t)>& read_back);

}  // namespace kestrix
