/*
 * Builds the caption text for one media file. With an edition record the caption comes from that
 * record's values; otherwise the lower-cased extension is looked up among images, then videos,
 * then audio, and a file in none of these gets its name and size. The score suffix is made once
 * and goes into whichever form is chosen. A malformed edition value throws to the caller, while a
 * picture that cannot be read is logged and falls back to the name and size. Nothing is kept
 * between calls.
 */
#include "kestrix/cluster_review/scoring/card_caption.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/audio/audio_item_tests.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"

namespace kestrix {

namespace {

// Accepts either separator. A path without one gives an empty string, and so does a file directly
// under "/".
std::string parent_folder(std::string_view p) {
  const auto pos = p.find_last_of("/\\");
  return pos == std::string_view::npos ? std::string() : std::string(p.substr(0, pos));
}

// Changes only the bytes a to z, so the bytes of UTF-8 letters outside ASCII pass through intact.
std::string ascii_upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// A size that cannot be read becomes 0.0, so a missing file still gets a caption instead of an
// exception.
double file_kb(const std::string& fpath) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(win_extended_path(fpath), ec);
  if (ec) return 0.0;
  return static_cast<double>(size) / 1024.0;
}

std::int64_t kbps_of(std::int64_t bitrate) {
  if (bitrate == 0) return 0;
  std::int64_t q = bitrate / 1000;
  // C++ division truncates towards zero: -1500 / 1000 is -1 with remainder -500, and this step
  // makes it -2.
  if ((bitrate % 1000 != 0) && (bitrate < 0)) --q;  // floor division
  return q;
}

// A record value is absent when its key is missing or it is null, empty or zero.
const JsonValue* present(const JsonValue& e, const char* key) {
  const auto it = e.find(key);
  if (it == e.end()) return nullptr;
  const JsonValue& v = *it;
  if (v.is_null()) return nullptr;
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return nullptr;
  if ((v.is_array() || v.is_object()) && v.empty()) return nullptr;
  // False counts as absent too, so such a value gets the caller's default.
  if (v.is_boolean() && !v.get<bool>()) return nullptr;
  if (v.is_number() && v.get<double>() == 0.0) return nullptr;
  // Points into `e`, so it must not be used after the record is changed or destroyed.
  return &v;
}

std::string text_of(const JsonValue& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

double number_of(const JsonValue& v, const char* key) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (!v.is_number()) throw InvalidArgumentError(std::string("edition value '") + key + "' is not a number: " + v.dump());
  return v.get<double>();
}

std::int64_t whole_of(const JsonValue& v, const char* key) {
  // Integers skip the detour through double, which would round values beyond 2^53.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  const double d = number_of(v, key);
  if (!std::isfinite(d)) throw InvalidArgumentError(std::string("edition value '") + key + "' is not finite");
  // Fractions are cut towards zero: 192.7 gives 192.
  return static_cast<std::int64_t>(std::trunc(d));
}

std::string edition_caption(const std::string& fpath, const std::string& ext, const std::string& score_s,
                            const JsonValue& eb) {
  if (!eb.is_object()) throw InvalidArgumentError("edition record is not a map");
  const std::string fname(path_file_name(fpath, "/\\"));
  const JsonValue* book = present(eb, "book");
  const std::string book_s = book ? text_of(*book) : fname;
  const JsonValue* author = present(eb, "author");
  const std::string auth_s = author ? text_of(*author) : "Unknown Author";

  std::int64_t fc = 1;
  // Looked up directly, not through present(), so a recorded 0 stays 0 and reads "0 files
  // (Chapters)". Only a missing or null count becomes 1.
  if (const auto it = eb.find("file_count"); it != eb.end()) {
    fc = it->is_null() ? 1 : whole_of(*it, "file_count");
  }

  std::string fmts_s;
  // Only a missing or null list falls back to the file's extension; an empty list leaves the
  // format text empty.
  if (const auto it = eb.find("formats"); it != eb.end() && !it->is_null()) {
    if (!it->is_array()) throw InvalidArgumentError("edition value 'formats' is not a list");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const JsonValue& f = (*it)[i];
      if (!f.is_string()) throw InvalidArgumentError("edition value 'formats' holds a non-text entry");
      if (i) fmts_s += "/";
      fmts_s += f.get<std::string>();
    }
  } else {
    // Drops the leading dot, so ".m4b" gives "M4B". The empty test is needed because substr(1)
    // throws on an empty string.
    fmts_s = ascii_upper(ext.empty() ? ext : ext.substr(1));
  }

  const JsonValue* dur = present(eb, "total_duration");
  const std::string dur_s = format_duration_hms(dur ? number_of(*dur, "total_duration") : 0.0);
  const JsonValue* bytes = present(eb, "total_bytes");
  const double tot_mb = (bytes ? number_of(*bytes, "total_bytes") : 0.0) / 1048576.0;
  const JsonValue* kb = present(eb, "avg_kbps");
  const std::int64_t kbps_avg = kb ? whole_of(*kb, "avg_kbps") : 0;
  const JsonValue* folder = present(eb, "folder");
  // Without a recorded folder, "/books/Dune/01.mp3" is first cut to "/books/Dune", whose last part
  // "Dune" is the label.
  const std::string folder_lbl(path_file_name(folder ? text_of(*folder) : parent_folder(fpath), "/\\"));
  const std::string ed_kind = fc == 1 ? std::string("1 file (Single)") : fmt::format("{} files (Chapters)", fc);

  return fmt::format("\U0001F4DA {} \u2014 {}\n\U0001F4E6 {} ({}) | \u23F1 {} | \U0001F4BE {:.1f} MB | ~{} kbps{}\n\U0001F4C1 .../{}",
                     book_s, auth_s, ed_kind, fmts_s, dur_s, tot_mb, kbps_avg, score_s, folder_lbl);
}

}  // namespace

std::string meta_score_suffix(const std::string& lang, std::optional<double> score) {
  // Tests whether a score was given, not its value, so 0.0 is still shown. The suffix brings its
  // own separator, which lets callers append it unconditionally.
  if (!score) return {};
  return " | " + t_drawn(lang, "sim_meta_score", {{"score", *score}});
}

std::string get_meta_desc(const std::string& lang, const std::string& fpath, std::optional<double> score,
                          const JsonValue* edition) {
  const std::string fname(path_file_name(fpath, "/\\"));
  const std::string ext = unicode_lower(splitext(fname).ext);
  const std::string score_s = meta_score_suffix(lang, score);
  // Returns before any file access, so an edition caption needs no readable file.
  if (edition) return edition_caption(fpath, ext, score_s, *edition);

  const double sz_kb = file_kb(fpath);
  // Prepared ahead because both a failed picture and an unknown extension return it.
  const std::string plain = fmt::format("{} ({:.1f} KB){}", fname, sz_kb, score_s);

  if (IMAGE_EXTS.count(ext)) {
    try {
      ImageFile img = open_photo(fpath);
      const ImageHeader& h = img.header();
      // The EXIF data is taken from the open image, so this must come before close().
      const bool has_lens = has_physical_camera_lens_exif(extract_image_exif_safe(img));
      img.close();
      return fmt::format("\U0001F4F7 {}\n{}x{} px | {:.0f} KB | {}{}", fname, h.width, h.height, sz_kb,
                         has_lens ? "Lens \u2714" : "No Lens", score_s);
    } catch (const std::exception& e) {
      // The error class decides the tag: errors carrying an errno are reported as read failures,
      // the rest as decoding failures.
      const std::string line = image_error_class(e).carries_errno
                                   ? fmt::format("[SIM META I/O WARNING] Cannot read '{}': {}\n", fname, photo_error_text(e))
                                   : fmt::format("[SIM META PARSE WARNING] Cannot decode '{}': {}\n", fname, photo_error_text(e));
      std::cerr << line << std::flush;
      return plain;
    }
  }
  if (VIDEO_EXTS.count(ext)) {
    // No handler surrounds the probe, so anything it throws reaches the caller, unlike a picture's
    // failure.
    const VideoProbeInfo v = get_video_info_ffprobe(fpath);
    return fmt::format("\U0001F3AC {}\n{}x{} | {:.1f}s | {} kbps | {:.1f} MB{}", fname, v.width, v.height, v.duration,
                       kbps_of(v.bitrate), sz_kb / 1024.0, score_s);
  }
  if (AUDIO_EXTS.count(ext)) {
    const AudioProbeInfo a = get_audio_info_ffprobe(fpath);
    // Artist and title take the place of the file name here. The size goes from KB to MB: 5120 KB
    // shows as 5.0 MB.
    return fmt::format("\U0001F3B5 {} \u2014 {}\n{:.1f}s | {} kbps ({}) | {:.1f} MB{}", a.artist, a.title, a.duration,
                       kbps_of(a.bitrate), ascii_upper(ext), sz_kb / 1024.0, score_s);
  }
  return plain;
}

}  // namespace kestrix
