#pragma once
// The picture of one card of the cluster review window, built on a worker thread without the
// toolkit: the persistent store's picture when it has one; otherwise a photo (the image core's
// small-target decode, upright, RGB, Lanczos fit that never enlarges), one frame of a video, or
// for audio the cover beside the file ("cover.jpg", "cover.jpeg", "cover.png", "folder.jpg",
// each found ignoring case) and failing that the waveform; a built picture is then stored.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

class PersistentThumbStore;

namespace cluster_review {

using CardBox = std::pair<int, int>;

inline constexpr CardBox CARD_PICTURE_BOX{280, 210};
inline constexpr CardBox CARD_AUDIO_BOX{280, 170};
// The cover names beside an audio file, in the order they are tried.
inline constexpr const char* AUDIO_COVER_NAMES[] = {"cover.jpg", "cover.jpeg", "cover.png", "folder.jpg"};

// The box of a card's picture: 280 x 170 for an audio file, else 280 x 210.
CardBox card_picture_box(const std::string& path);

// How often the builds reached each source; a counting seam for tests (all may run at once).
struct CardPictureCounts {
  std::atomic<std::uint64_t> store_hits{0};
  std::atomic<std::uint64_t> builds{0};         // builds past the store (any class)
  std::atomic<std::uint64_t> photo_decodes{0};  // photos and covers decoded from files
  std::atomic<std::uint64_t> video_frames{0};   // frame grabs asked for
  std::atomic<std::uint64_t> waveforms{0};      // waveforms asked for
};

// What a build uses; every member defaults to the real thing.
struct CardPictureTools {
  PersistentThumbStore* store = nullptr;  // PersistentThumbStore::shared() when null
  std::function<std::optional<RgbaImage>(const std::string& path, CardBox box)> video_frame;
  std::function<std::optional<RgbaImage>(const std::string& path, CardBox box)> waveform;
  // Runs at the start of a build past the store, on the worker (tests hold a build there).
  std::function<void(const std::string& path)> on_build;
  CardPictureCounts* counts = nullptr;
};

// The card picture of `path`, or nullopt: once `cancel` is set, for a file of no media class,
// when nothing could be made, and after a failure, which writes one line to standard error:
// "[SIM THUMB I/O ERROR] Cannot read '<name>': <error>" for an operating-system error, else
// "[SIM THUMB DECODE WARNING] Failed decoding '<name>': <error>". A damaged cover is skipped with
// the debug record "Audio cover art thumb skip '%s': %s" and the next name is tried.
std::optional<RgbaImage> _build_card_picture_bg(const std::string& path, const std::atomic<bool>* cancel,
                                                const CardPictureTools& tools = {});

}  // namespace cluster_review
}  // namespace kestrix
