/*
 * Follows a JPEG's markers with a byte-driven state machine, and separately finds the zero bytes
 * at the end of its data by reading backwards. feed keeps its place in members, so a call may end
 * anywhere, even between 0xFF and its code or inside a length. Each finished segment goes to
 * segment_done, which notes the component ids of frames and scans; end_marker compares the two
 * sets once. The two free functions share no state with the class and reach the data through the
 * callback alone.
 */
#include "kestrix/picture/jpeg_scan_watch.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kestrix {

namespace {

constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;

// A frame header: SOF0 to SOF15 but for the Huffman tables (C4), the reserved JPG code (C8) and
// the arithmetic coding conditions (CC).
bool frame_marker(std::uint8_t code) { return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC; }
// Every fourth code from C2 on: Huffman or arithmetic coding, each plain or differential.
bool progressive_frame(std::uint8_t code) { return code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE; }
// Markers that stand alone, without a length: the start of the image, TEM and the restarts.
bool standalone_marker(std::uint8_t code) { return code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7); }

}  // namespace

void JpegScanWatch::feed(const std::uint8_t* bytes, std::size_t n) {
  std::size_t i = 0;
  while (i < n && state_ != State::ended) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case State::between:
        if (b == 0xFF) state_ = State::marker;
        ++i;
        break;
      case State::coded: {
        // Coded data runs up to the next 0xFF.
        const void* ff = std::memchr(bytes + i, 0xFF, n - i);
        // The state stays coded, so the next call goes on searching from its first byte.
        if (ff == nullptr) return;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - bytes) + 1;
        state_ = State::coded_marker;
        break;
      }
      case State::coded_marker:
        ++i;
        // A stuffed 0xFF data byte, a fill byte, or a restart marker: still the scan's data.
        if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
          state_ = State::coded;
          break;
        }
        // In a run such as FF FF D9 the state holds until the byte that is not 0xFF gives the
        // code.
        if (b == 0xFF) break;
        [[fallthrough]];
      case State::marker:
        // A byte that fell through from coded_marker has been counted already; counting it again
        // would skip the high byte of the length.
        if (state_ == State::marker) ++i;
        if (b == 0xFF) break;
        if (b == 0x00 || standalone_marker(b)) {
          state_ = State::between;
          break;
        }
        if (b == kEndOfImage) {
          end_marker();
          break;
        }
        code_ = b;
        state_ = State::length_high;
        break;
      case State::length_high:
        // Lengths are big-endian and include their own two bytes: 00 11 is 17, which leaves a body
        // of 15.
        left_ = static_cast<std::size_t>(b) << 8;
        state_ = State::length_low;
        ++i;
        break;
      case State::length_low: {
        const std::size_t length = left_ | b;
        ++i;
        // A length that does not cover itself: the decoder refuses the file.
        if (length < 2) {
          state_ = State::between;
          break;
        }
        left_ = length - 2;
        body_used_ = 0;
        state_ = State::body;
        if (left_ == 0) segment_done();
        break;
      }
      case State::body: {
        const std::size_t take = std::min(left_, n - i);
        if (code_ == kStartOfScan || frame_marker(code_)) {
          // body_ has room for 771 bytes, while a segment may claim up to 65533. The excess is
          // still counted off left_ but not copied.
          const std::size_t keep = std::min(take, body_.size() - body_used_);
          std::memcpy(body_.data() + body_used_, bytes + i, keep);
          body_used_ += keep;
        }
        i += take;
        left_ -= take;
        if (left_ == 0) segment_done();
        break;
      }
      case State::ended: break;
    }
  }
}

// A frame body has its component count at byte 5 and then three bytes for each component, id
// first: ids sit at 6, 9, 12. A scan body has the count at byte 0 and ids at 1, 3, 5. The loops
// also stop at body_used_, because a count may promise more than the segment held, and the bytes
// beyond are left over from earlier segments.
void JpegScanWatch::segment_done() {
  state_ = State::between;
  if (frame_marker(code_) && body_used_ >= 6) {
    saw_frame_ = true;
    progressive_ = progressive_frame(code_);
    // A new frame clears both sets. Scans only add to in_scan_, so three scans of one component
    // each cover a frame of three.
    in_frame_.fill(false);
    in_scan_.fill(false);
    const std::size_t count = body_[5];
    for (std::size_t c = 0; c < count && 6 + 3 * c < body_used_; ++c) in_frame_[body_[6 + 3 * c]] = true;
  } else if (code_ == kStartOfScan && body_used_ >= 1) {
    const std::size_t count = body_[0];
    for (std::size_t c = 0; c < count && 1 + 2 * c < body_used_; ++c) in_scan_[body_[1 + 2 * c]] = true;
    // Coded bytes follow a scan header directly, without a length, so from here only a marker ends
    // them.
    state_ = State::coded;
  }
}

void JpegScanWatch::end_marker() {
  state_ = State::ended;
  if (!saw_frame_ || progressive_) return;
  for (std::size_t id = 0; id < in_frame_.size(); ++id) {
    // With frame ids 1, 2 and 3 and a single scan of id 1, ids 2 and 3 are left over and the flag
    // is set.
    if (in_frame_[id] && !in_scan_[id]) components_missing_ = true;
  }
}

std::optional<std::int64_t> jpeg_zeros_before(
    std::int64_t end, const std::function<std::size_t(std::int64_t, std::uint8_t*, std::size_t)>& read_back) {
  if (end < 0) return std::nullopt;
  // A sound file's last bytes tell at once. Reads grow over zeros.
  constexpr std::int64_t kLargestChunk = 64 * 1024;
  std::int64_t chunk_bytes = 512;
  std::vector<std::uint8_t> chunk;
  std::int64_t start = end;
  while (start > 0) {
    const std::int64_t n = std::min(start, chunk_bytes);
    chunk_bytes = std::min(kLargestChunk, chunk_bytes * 2);
    chunk.resize(static_cast<std::size_t>(n));
    const std::int64_t at = start - n;
    // A short read says nothing of the bytes it lacks, so they are not taken for zeros.
    if (read_back(at, chunk.data(), static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) return std::nullopt;
    for (std::int64_t k = n; k > 0; --k) {
      // The offset just after the last byte that is not zero. If that byte is at 899 of 1000, the
      // first chunk starts at 488, k stops at 412, and the result is 900.
      if (chunk[static_cast<std::size_t>(k - 1)] != 0) return at + k;
    }
    start = at;
  }
  return 0;
}

std::int64_t jpeg_coded_data_end(std::int64_t size,
                                 const std::function<std::size_t(std::int64_t, std::uint8_t*, std::size_t)>& read_back) {
  const std::optional<std::int64_t> zeros = jpeg_zeros_before(size, read_back);
  if (!zeros) return -1;
  // Of 1000 bytes, one final zero gives 1000 and two give 998.
  return size - *zeros == 1 ? size : *zeros;
}

}  // namespace kestrix
