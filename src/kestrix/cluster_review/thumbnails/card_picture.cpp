/*
 * Makes one card's picture, asking the thumbnail store first and building from the file, by its
 * extension class, on a miss or an unreadable entry. What was built is reduced to RGB and put back
 * into the store under the path and box that the lookup used. Failures inside the build become one
 * line on standard error and an empty result, while the store lookup and the choice of box run
 * outside that guard. Counters and substitute sources arrive through the tools argument.
 */
#include "kestrix/cluster_review/thumbnails/card_picture.hpp"

#include <exception>
#include <iostream>
#include <stdexcept>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/photo_thumbnail.hpp"
#include "kestrix/picture/raster_ops.hpp"
#include "kestrix/picture/vips_bridge.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/probe/preview_pictures.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/thumb_store/thumb_store.hpp"

namespace kestrix::cluster_review {

namespace {

void count(std::atomic<std::uint64_t> CardPictureCounts::*member, const CardPictureTools& tools) {
  if (tools.counts != nullptr) ++(tools.counts->*member);
}

RgbaImage photo_picture(const std::string& path, CardBox box, const CardPictureTools& tools) {
  count(&CardPictureCounts::photo_decodes, tools);
  return decode_photo_thumbnail(win_extended_path(path), box.first, box.second, ResizeFilter::lanczos);
}

// Whether a cover that failed is passed over for the next name: a file that cannot be read, data
// that is no picture we read (unknown, cut short, damaged) and invalid values. A picture beyond
// the pixel cap and any other error end the build.
bool cover_skippable(const std::exception& e) {
  // These three types are tested before the image classification, so they count as skippable
  // whatever class it would give them.
  if (dynamic_cast<const std::invalid_argument*>(&e) != nullptr) return true;
  if (dynamic_cast<const InvalidArgumentError*>(&e) != nullptr) return true;
  if (dynamic_cast<const WrongTypeError*>(&e) != nullptr) return true;
  const ImageErrorClass c = image_error_class(e);
  return c.kind == ImageErrorKind::os || c.kind == ImageErrorKind::not_recognised ||
         c.kind == ImageErrorKind::truncated || c.kind == ImageErrorKind::corrupt;
}

std::optional<RgbaImage> audio_picture(const std::string& path, CardBox box, const CardPictureTools& tools) {
  const std::string folder(path_parent(clean_display_path(path), "."));
  for (const char* name : AUDIO_COVER_NAMES) {
    const std::optional<std::string> cover = find_companion_ignoring_case(folder, name);
    if (!cover) continue;
    // The guard sits inside the loop, so a bad file costs only its own name: with a damaged
    // cover.jpg, a good cover.png is still used. The waveform is reached only when no name gave a
    // picture.
    try {
      return photo_picture(*cover, box, tools);
    } catch (const std::exception& e) {
      // Rethrowing passes over the remaining names and the waveform too. The catch in
      // _build_card_picture_bg then reports the error under the audio file's name, not the
      // cover's.
      if (!cover_skippable(e)) throw;
      get_app_logger()->debug("Audio cover art thumb skip '{}': {}",
                              std::string(path_file_name(path_without_trailing_slashes(*cover))), e.what());
    }
  }
  count(&CardPictureCounts::waveforms, tools);
  return tools.waveform ? tools.waveform(path, box) : generate_audio_waveform_image(path, box);
}

}  // namespace

CardBox card_picture_box(const std::string& path) {
  return AUDIO_EXTS.count(file_extension(path)) != 0 ? CARD_AUDIO_BOX : CARD_PICTURE_BOX;
}

std::optional<RgbaImage> _build_card_picture_bg(const std::string& path, const std::atomic<bool>* cancel,
                                                const CardPictureTools& tools) {
  // The flag is read only here; setting it later does not stop a build, so the caller has to test
  // it again before using the result.
  if (cancel != nullptr && cancel->load()) return std::nullopt;
  const std::string ext = file_extension(path);
  const CardBox box = card_picture_box(path);
  PersistentThumbStore& store = tools.store != nullptr ? *tools.store : PersistentThumbStore::shared();
  // The store reports its own trouble and answers nothing then; it stays outside the guard.
  if (auto hit = store.get(path, box)) {
    try {
      RgbaImage stored = to_rgb(raster_from_vips(*hit));
      // Counted after the conversion, so an entry that cannot be read adds to the builds and not
      // to the store hits.
      count(&CardPictureCounts::store_hits, tools);
      return stored;
    } catch (const std::exception&) {
      // A stored picture that cannot be read costs a fresh build.
    }
  }
  try {
    count(&CardPictureCounts::builds, tools);
    if (tools.on_build) tools.on_build(path);
    // Stays empty for an extension in none of the three sets; nothing is then stored or reported,
    // though the build has already been counted.
    std::optional<RgbaImage> picture;
    if (IMAGE_EXTS.count(ext) != 0) {
      picture = photo_picture(path, box, tools);
    } else if (VIDEO_EXTS.count(ext) != 0) {
      count(&CardPictureCounts::video_frames, tools);
      picture = tools.video_frame ? tools.video_frame(path, box) : extract_video_frame_thumb(path, box);
    } else if (AUDIO_EXTS.count(ext) != 0) {
      picture = audio_picture(path, box, tools);
    }
    if (picture) {
      *picture = to_rgb(std::move(*picture));
      // Comes after the RGB step, so the stored and the returned picture come from the same
      // pixels.
      store.put(path, box, vips_from_raster(*picture));
    }
    return picture;
  } catch (const std::exception& e) {
    const std::string name(path_file_name(path_without_trailing_slashes(path)));
    if (image_error_class(e).carries_errno) {
      std::cerr << ("[SIM THUMB I/O ERROR] Cannot read '" + name + "': " + e.what() + "\n");
    } else {
      std::cerr << ("[SIM THUMB DECODE WARNING] Failed decoding '" + name + "': " + e.what() + "\n");
    }
    return std::nullopt;
  }
}

}  // namespace kestrix::cluster_review
