/*
 * Turns the output of an ffmpeg run into an in-memory picture. Both the video and the audio entry
 * point build an argument list, run the tool with its error stream discarded, take one encoded
 * picture from standard output and decode it; the video path then shrinks it, the audio path lays
 * it over a background. Exceptions from the run or the decoder are sorted by picture_failure_kind,
 * become one logged line and end, like empty output, in nullopt.
 */
#include "kestrix/media_cinema_audio/probe/preview_pictures.hpp"

#include <algorithm>

#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/raster_ops.hpp"

namespace kestrix {

std::vector<std::string> frame_grab_argv(const std::string& position, const std::string& input) {
  // The image2pipe format with "-" as target sends the encoded frame to standard output, so no
  // temporary file has to be named or removed.
  return ffmpeg_argv({"-ss", position}, input, {"-vframes", "1", "-f", "image2pipe", "-vcodec", "mjpeg", "-"});
}

std::string waveform_filter(int width, int height) {
  return "showwavespic=s=" + std::to_string(width) + "x" + std::to_string(height) + ":colors=#38BDF8|#10B981";
}

RgbaImage decode_tool_picture(std::string bytes) {
  ImageFile picture = ImageFile::from_bytes(std::move(bytes), "<tool output>");
  return picture.decode();
}

MediaFailureKind picture_failure_kind(const std::exception& e) {
  // The cast sees the derived type only because `e` is the caught object itself; passing a sliced
  // copy would send format errors to the general classification.
  if (dynamic_cast<const ImageFormatError*>(&e) != nullptr) return MediaFailureKind::os_error;
  return media_failure_kind(e);
}

RgbaImage composite_over_background(const RgbaImage& drawing, int width, int height, const std::uint8_t background[3]) {
  RgbaImage out = RgbaImage::filled(width, height, 3);
  // Pixels are packed three bytes each without row padding, which is why pixel i starts at byte 3
  // * i.
  for (std::size_t i = 0; i < out.pixel_count(); ++i) std::copy(background, background + 3, out.rgba.data() + 3 * i);
  const RgbaImage top = to_rgba(drawing);
  // Only the overlap is blended: a smaller drawing leaves background at the right and bottom, a
  // larger one is cropped.
  const int w = std::min(width, top.width);
  const int h = std::min(height, top.height);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* src = top.at(x, y);
      std::uint8_t* dst = out.at(x, y);
      const unsigned a = src[3];
      for (int c = 0; c < 3; ++c) {
        // dst[c] still holds the background when it is read. Adding 127 rounds to nearest: source
        // 56, alpha 128 over 15 gives (7168 + 1905 + 127) / 255 = 36, where plain truncation would
        // give 35.
        dst[c] = static_cast<std::uint8_t>((src[c] * a + dst[c] * (255u - a) + 127u) / 255u);
      }
    }
  }
  return out;
}

std::optional<RgbaImage> extract_video_frame_thumb(const std::string& video_path, PictureBox size) {
  const std::string name = media_line_name(video_path);
  try {
    const std::string input = win_external_bin_path(video_path);
    std::string frame;
    // The second position serves videos too short to have a frame at one second. It is tried only
    // after a run that returned no output; an exception such as a time-out leaves the loop at
    // once.
    for (const char* position : {"00:00:01", "00:00:00"}) {
      frame = run_media_tool(frame_grab_argv(position, input), ToolStderr::null_device, FRAME_GRAB_TIMEOUT).out;
      if (!frame.empty()) break;
    }
    if (frame.empty()) return std::nullopt;
    RgbaImage rgb = to_rgb(decode_tool_picture(std::move(frame)));
    return fit_within(rgb, size.first, size.second, ResizeFilter::lanczos);
  } catch (const std::exception& e) {
    switch (picture_failure_kind(e)) {
      case MediaFailureKind::timeout:
        write_media_line("[VIDEO THUMB TIMEOUT] Timed out extracting frame from ", name);
        break;
      case MediaFailureKind::os_error:
        write_media_line("[VIDEO THUMB I/O ERROR] Descriptor lock on ", name, media_error_text(e));
        break;
      case MediaFailureKind::other:
        write_media_line("[VIDEO THUMB ERROR] Unexpected failure on ", name, media_error_text(e));
        break;
    }
  } catch (...) {
    write_media_line("[VIDEO THUMB ERROR] Unexpected failure on ", name, "unknown error");
  }
  return std::nullopt;
}

std::optional<RgbaImage> generate_audio_waveform_image(const std::string& audio_path, PictureBox size) {
  const std::string name = media_line_name(audio_path);
  try {
    const auto [w, h] = size;
    // Thrown inside the try block, so a bad size ends as a logged line and nullopt, before it can
    // enter the filter text.
    if (w <= 0 || h <= 0) throw InvalidArgumentError("waveform size must be positive, got " + std::to_string(w) + "x" + std::to_string(h));
    // PNG rather than JPEG here, because the compositing step needs the alpha channel and JPEG
    // carries none.
    const std::vector<std::string> argv =
        ffmpeg_argv({"-ss", "0", "-t", "30"}, win_external_bin_path(audio_path),
                    {"-filter_complex", waveform_filter(w, h), "-frames:v", "1", "-f", "image2pipe", "-vcodec", "png", "-"});
    std::string drawing = run_media_tool(argv, ToolStderr::null_device, WAVEFORM_TIMEOUT).out;
    if (drawing.empty()) return std::nullopt;
    return composite_over_background(decode_tool_picture(std::move(drawing)), w, h, WAVEFORM_BACKGROUND);
  } catch (const std::exception& e) {
    switch (picture_failure_kind(e)) {
      case MediaFailureKind::timeout:
        write_media_line("[WAVEFORM TIMEOUT] Timed out generating waveform for ", name);
        break;
      case MediaFailureKind::os_error:
        write_media_line("[WAVEFORM I/O ERROR] Descriptor lock on ", name, media_error_text(e));
        break;
      case MediaFailureKind::other:
        write_media_line("[WAVEFORM ERROR] Unexpected failure on ", name, media_error_text(e));
        break;
    }
  } catch (...) {
    write_media_line("[WAVEFORM ERROR] Unexpected failure on ", name, "unknown error");
  }
  return std::nullopt;
}

}  // namespace kestrix
