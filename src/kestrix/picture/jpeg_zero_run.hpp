#pragma once
// Whether the zero bytes before a JPEG's end marker are padding or rows the file never held.
//
// A file cut short in its scan and zero-filled, then closed with an end marker (as recovery tools
// leave one), decodes whole: zero bits are valid codes, so libjpeg decodes the zeros as the rows
// that were lost and meets the marker only after the last one. A sound scan may also end with
// zero bytes, in two ways: padding after its last code (some cameras write it), which the decoder
// never needs, or codes of its own that are zero bits (flat blocks; about one photo in six
// hundred ends so on two bytes or more). A sound encoder fills the last byte of its codes with one
// bits, so a scan whose codes end inside a zero byte was not cut there by its encoder.
//
// The check decodes the coefficients with libjpeg itself: first with the zeros held back (a scan
// that needs none of them ends before them: padding); else it finds the fewest zero bytes the
// scan needs, and sets the last bit of the last one. Where the decode is the same, that bit was
// not part of a code: a zero fill where the encoder's one bits would be, so the zeros were
// decoded as rows. Where it differs, the codes end on the byte's last bit, as a sound scan's must;
// a cut whose decoded zeros happen to end so (about one in eight) is not told from a sound scan.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kestrix {

enum class JpegZeroRun {
  // The data does not end in two or more zero bytes and an end marker, or the check cannot tell
  // (the decode fails or runs short whatever the zeros; arithmetic coding): the decode judges.
  none,
  // The scan's codes end before the zeros, or on the last bit of its last zero byte.
  coded,
  // The scan's rows were decoded from zero bytes where its codes had ended inside one.
  decoded_as_rows,
};

// Where a run of two or more zero bytes lies before the end marker that ends data of `size`
// bytes, whose bytes `read_back(offset, n)` gives (fewer than asked on a read failure): the run is
// [start, start + length), the marker right after it. A zero after 0xFF stuffs a coded 0xFF byte
// and belongs to the codes. Reads only the marker, the zeros and the byte before them.
struct JpegZeroRunPlace {
  std::int64_t start = 0;
  std::int64_t length = 0;
};
std::optional<JpegZeroRunPlace> jpeg_zero_run_before_end(
    std::int64_t size, const std::function<std::size_t(std::int64_t, std::uint8_t*, std::size_t)>& read_back);

// Checks the run of `run` zero bytes that follows `codes` (the data before it, from the start of
// the file) and comes before the end marker. The zeros are not read: the decodes are given as
// many as they need. Decodes a few times, each stopping where the data runs short (a search
// over the run's length: its logarithm's worth at most); the coefficients' memory is reserved in
// the picture decode budget first.
JpegZeroRun check_jpeg_zero_run(std::string_view codes, std::uint64_t run);

}  // namespace kestrix
