#pragma once
// The HEVC decoder of our HEIF photos. It exists because libheif 1.15 runs libde265 with one
// thread that no caller can change (a 12-bit 4000 x 3000 phone photo then takes some 1.6 s, and
// the photo phases wait for it), and because libde265 decodes damaged data from memory it never
// filled: its per-picture block settings are not cleared, so the deblocking and offset filters of
// a picture whose data is damaged read whatever was there, and two decodes of one damaged photo
// differ, with no signal of it.
//
// This one takes the samples of libavcodec's HEVC decoder, fed the NAL units as the library's own
// decoder is. HEVC decoding is exact by standard, so every sample of a sound picture comes out as
// libde265 gives it. libavcodec clears the settings it reads for each picture, rejects the damage
// it detects (its errors explode), and decodes into picture memory cleared first: a colour
// picture with a block no data reached counts as not decoded. But it does not check where the
// coded data of a slice ends, so damaged data mostly decodes on as garbage: libde265 decodes the
// picture first, without its filters, and the damage it reports (above all a slice that does not
// end at its last block) fails the picture; libde265's samples are never taken. A damaged picture
// then fails every decode alike. A stream whose slice refers to a picture parameter set sent
// before its sequence parameter set was sent again (which libde265 decodes on some runs and not on
// others) is refused before either decoder sees it.
//
// A large single picture decodes with worker threads on its rows (HEVC pictures are coded for
// that: wavefront rows), a third of the time. Small pictures, and the tiles of a grid photo (the
// HEIF library makes one decoder a tile and decodes several tiles at once, each on a thread of its
// own), decode on the thread that asks for them while libde265 checks them on one thread beside it. All decodes of the
// process hold at most HEVC_DECODER_THREAD_BOUND worker threads at once. It is registered with the
// HEIF library at the image library's start and chosen over the library's own for every HEVC
// picture: the photos' decodes through the image library take it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// The worker threads of one large picture's decode.
inline constexpr int HEVC_DECODER_THREADS = 8;

// The worker threads that all HEVC decodes of the process hold at once. A decode that finds them
// taken decodes with what is left, or on its own thread when fewer than two are left. Few big
// decodes run at once (the picture decode budget holds them to a couple).
inline constexpr int HEVC_DECODER_THREAD_BOUND = 12;

// A picture of fewer pixels (a grid tile is 512 x 512) decodes on the thread that asks for it.
inline constexpr std::int64_t HEVC_THREADED_MIN_PIXELS = 1'000'000;

// The name the decoder is registered under with the HEIF library.
inline constexpr const char* HEVC_DECODER_ID = "kestrix-hevc";

// Registers the decoder with the HEIF library once; later calls do nothing. Returns whether it
// is registered.
bool register_hevc_decoder();

// The worker threads a decode of a `width` x `height` picture wants (before the bound): 0 for a
// small one.
int hevc_decoder_threads_for(std::int64_t width, std::int64_t height);

// The size of the picture a sequence parameter set codes (in luma samples), and of the part of
// it that is shown (its conformance window).
struct HevcCodedSize {
  std::int64_t width = 0, height = 0;
  std::int64_t shown_width = 0, shown_height = 0;
};

// The size the sequence parameter set NAL unit `nal` (its two-byte header first, emulation
// prevention bytes in place) gives; false when it cannot be read.
bool hevc_sps_picture_size(std::string_view nal, HevcCodedSize& size);

// The sequence parameter sets that the decodes of the process may meet. The reader of a HEIF
// file's boxes (heif_items.hpp) finds every sequence parameter set of its pictures and proves what
// each codes against the picture's header; the file holds an allowance of those while it is open.
// The decoder refuses, before it decodes anything, a picture whose data holds any sequence
// parameter set that no open file's reader allowed (hidden where the reader did not look, or
// never proven), so that no picture is decoded at a size its header did not give.
class HevcAllowedParameterSets {
 public:
  HevcAllowedParameterSets() = default;
  // Allows `sets` (NAL units, their two-byte header first) until destroyed.
  explicit HevcAllowedParameterSets(const std::vector<std::string>& sets);
  HevcAllowedParameterSets(HevcAllowedParameterSets&& other) noexcept;
  HevcAllowedParameterSets& operator=(HevcAllowedParameterSets&& other) noexcept;
  HevcAllowedParameterSets(const HevcAllowedParameterSets&) = delete;
  HevcAllowedParameterSets& operator=(const HevcAllowedParameterSets&) = delete;
  ~HevcAllowedParameterSets();

 private:
  void release();
  std::vector<std::string> digests_;
};

// Counters since the program started: the pictures this decoder has given the HEIF library and
// those decoded with worker threads.
std::uint64_t hevc_decoder_pictures();
std::uint64_t hevc_decoder_threaded_pictures();

// The worker threads that decodes hold right now, and the most they held at once since the
// program started.
int hevc_decoder_worker_threads_in_use();
int hevc_decoder_worker_threads_peak();

}  // namespace kestrix
