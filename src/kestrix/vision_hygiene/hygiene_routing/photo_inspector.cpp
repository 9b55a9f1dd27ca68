#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_format.hpp"
#include "kestrix/picture/image_source.hpp"
#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/files/magic_bytes.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/folder_rules.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/messenger_origin.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/non_camera_classifier.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/picture_answers.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/screen_banner_rules.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/similarity_skip.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/trusted_year.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/capture_time.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/image_signature.hpp"
#include "kestrix/vision_hygiene/similarity_lsh/recompression_fingerprint.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/camera_exif.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/photo_file.hpp"

namespace kestrix {

namespace {

// What the similarity pass and its clone audit will ask of a picture that is no document by
// either answer, worked out from the one whole upright picture the inspector measured, as they
// work it out from the path. Both are kept only when both were worked out without a word to say
// (a damaged EXIF block, a failed measure): otherwise none, and nothing is written; the later
// passes meet the file again and report it as before.
void work_out_similarity_records(PictureReductions& upright, const ExifRecord& exif, std::int64_t file_size,
                                 const std::string& filepath, PhotoInspection& result) {
  if (result.document_answer != false || result.paper_answer != false) return;
  try {
    const StderrLinesWithheld quiet;
    KnownSimilarityRecords records;
    records.signature = image_signature_of_picture(upright, exif);
    records.fingerprint =
        recompression_fingerprint_of_picture(upright, has_physical_camera_lens_exif(exif), file_size, filepath);
    if (records.signature && records.fingerprint && quiet.count() == 0) result.similarity_records = std::move(records);
  } catch (...) {
  }
}

// The detector's and the similarity pass's paper-test answers for the whole upright picture, as
// those passes work them out from the path (the same whole decode, face and sky asked once
// between the rules and both tests), and the similarity records where they are asked for. No
// answer where the detector's cascade ended on a failure.
void work_out_later_answers(PictureAnswers& answers, const MeasuredPicture& upright, const ExifRecord& exif,
                            std::int64_t file_size, const std::string& filepath, const DocumentVisionTests& tests,
                            bool similarity_records, PhotoInspection& result) {
  result.document_answer = answers.settled_document();
  if (result.document_answer && !*result.document_answer) {
    const DocumentVisionTests remembered{[&answers](PictureReductions&) { return answers.has_sky(); },
                                         [&answers](PictureReductions&) { return answers.has_face(); },
                                         tests.camera_lens};
    result.paper_answer =
        similarity_paper_answer(answers.reductions(), {upright.full_width, upright.full_height}, remembered);
  }
  if (similarity_records) work_out_similarity_records(answers.reductions(), exif, file_size, filepath, result);
}

// The first batches of the measures of one photo: its grey reductions, and for an RGB picture its
// own ones.
void add_measured_batches(PictureReductions& reductions, const MeasuresAsked& asked) {
  const int w = reductions.width();
  const int h = reductions.height();
  reductions.add_grey_batch(measured_grey_batch(w, h, asked));
  if (reductions.channels() == 3) reductions.add_batch(measured_rgb_batch(w, h, asked));
}

// The paper test's centre, for the photos that get past its sky and face tests, as a later batch:
// worked out in the pass of the detector's working images, which those photos get to as well.
void add_paper_test_batches(PictureReductions& reductions) {
  const CropBox centre = crop_box(reductions.width(), reductions.height(), 0.12, 0.12, 0.88, 0.88);
  if (reductions.channels() == 3) reductions.add_batch({{ResizeFilter::bilinear, centre, 64, 64}});
  reductions.add_grey_batch({{centre, 128, 128}});
}

// Whether a PNG file's picture is interlaced (its IHDR's interlace byte): its decoder then holds
// the whole picture before the first row comes out.
bool interlaced_png(const ImageFile& file) {
  constexpr std::size_t kInterlaceByte = 28;  // signature 8, chunk length and type 8, then 12 bytes in
  const std::string head = file.peek(kInterlaceByte + 1);
  return head.size() <= kInterlaceByte || head[kInterlaceByte] != 0;
}

// Whether the measures of `file` read its picture in rows, decoded again for each pass, instead
// of whole: an 8-bit RGB picture of the image library's formats that is upright as stored (a
// turned one is turned while it decodes, whole) and whose decoder hands its rows over as it
// reads them (an interlaced PNG, or a TIFF, whose strips or tiles may each hold the whole
// picture, is decoded whole).
bool measures_in_rows(const ImageFile& file, MeasureForm form) {
  const ImageHeader& h = file.header();
  if (form != MeasureForm::fast || h.orientation != 1 || h.has_alpha || h.bit_depth > 8) return false;
  if (h.interpretation != ImageInterpretation::rgb || h.bands != 3) return false;
  switch (h.format) {
    case ImageFormat::jpeg:
    case ImageFormat::webp: return true;
    case ImageFormat::png: return !interlaced_png(file);
    default: return false;
  }
}

// What the measures of one whole picture hold at once: the most of what its decode holds (the
// decoded picture included: a HEIF decoder's own planes go before the measures start) and of what
// the measures hold after it: the picture, the upright copy made while a turned picture turns,
// the RGB copy of a picture in another layout, and the first passes of the reductions (a few
// hundred samples a row; no measure copies the whole picture in grey).
std::size_t measure_memory(const ImageFile& file, MeasureForm form) {
  const ImageHeader& h = file.header();
  const std::size_t pixels = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height);
  const bool grey = h.interpretation == ImageInterpretation::grey;
  const std::size_t channels = h.has_alpha ? 4 : (grey ? 1 : 3);  // as the decode gives them
  constexpr std::size_t kReductionSamplesPerRow = 2048;  // the first passes of the grey and RGB batches
  std::size_t after = pixels * channels + kReductionSamplesPerRow * static_cast<std::size_t>(std::max(h.width, h.height));
  if (h.orientation != 1 && !decode_measured_picture_turns_in_place(file, form)) after += pixels * channels;
  if (h.has_alpha || grey) after += pixels * 3;
  return std::max(file.decode_memory(), after);
}

// What the measures of a picture read in rows hold at once: the decoder's strips and its own
// state, the passes of the first batches (`own`, `grey`: the later passes, over parts of the
// picture and fewer samples a row, hold less, after the first ones ended), and the small working
// images of the measures; never the picture.
std::size_t rows_measure_memory(const ImageFile& file, const std::vector<Reduction>& own,
                                const std::vector<GreyReduction>& grey) {
  const ImageHeader& h = file.header();
  constexpr std::size_t kDecoderRows = 64;  // the strip handed over and the rows the decoder keeps
  constexpr std::size_t kMeasureImages = std::size_t{1} << 20;
  return file.decode_memory({}, true) + kDecoderRows * static_cast<std::size_t>(h.width) * 3 +
         row_reductions_memory(h.width, h.height, 3, own, grey) + kMeasureImages;
}

constexpr std::array<std::string_view, 5> kCameraRawExts = {".arw", ".cr2", ".dng", ".nef", ".raw"};
constexpr std::int64_t kSmallestFileBytes = 1024;
constexpr std::int64_t kLargeHeifBytes = 50000;
constexpr int kSmallestSide = 300;
constexpr double kMtimeFloor = 631152000.0;  // 1990-01-01 00:00:00 UTC

const Regex& fallback_name_date_re() {
  static const Regex re(R"((19[89]\d|20[0-3]\d)[-_]?([01]\d)[-_]?([0-3]\d))");
  return re;
}

// A GPS value that is no usable number.
struct NotANumber {};

double real_number(const ExifValue& v) {
  if (const auto* i = v.integer()) return static_cast<double>(*i);
  if (const auto* d = v.number()) return *d;
  if (const auto* r = v.rational()) {
    if (r->denominator == 0) throw NotANumber{};
    return static_cast<double>(r->numerator) / static_cast<double>(r->denominator);
  }
  if (const auto* t = v.text()) {
    const std::string trimmed(unicode_strip(*t));
    if (trimmed.empty()) throw NotANumber{};
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end != trimmed.c_str() + trimmed.size()) throw NotANumber{};
    return value;
  }
  throw NotANumber{};
}

// One element of a rational triple: a pair gives its quotient, anything else its value.
double rat_float(const ExifValue& v) {
  if (const auto* seq = v.sequence(); seq != nullptr && seq->size() == 2) {
    const double den = real_number((*seq)[1]);
    if (den == 0.0) throw NotANumber{};
    return real_number((*seq)[0]) / den;
  }
  return real_number(v);
}

double degrees(const ExifDirectory& gps, int tag) {
  const auto it = gps.find(tag);
  if (it == gps.end()) throw NotANumber{};
  const auto* triple = it->second.sequence();
  if (triple == nullptr || triple->size() < 3) throw NotANumber{};
  return rat_float((*triple)[0]) + rat_float((*triple)[1]) / 60.0 + rat_float((*triple)[2]) / 3600.0;
}

bool reference_is(const ExifDirectory& gps, int tag, std::string_view letter) {
  const auto it = gps.find(tag);
  return unicode_upper(exif_value_text(it == gps.end() ? nullptr : &it->second)) == letter;
}

bool empty_or_all_zero(std::string_view head) {
  return std::all_of(head.begin(), head.end(), [](char c) { return c == '\0'; });
}

PhotoDateTime from_local_tm(const std::tm& t, int microsecond) {
  return make_photo_date_time(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, microsecond);
}

// The failure of a file-system call, with its error number.
[[noreturn]] void throw_os_error(std::error_code ec, std::string_view what) { throw OSError(ec, std::string(what)); }

}  // namespace

PhotoDateTime make_photo_date_time(int year, int month, int day, int hour, int minute, int second, int microsecond) {
  using namespace std::chrono;
  const local_days d{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                     std::chrono::day{static_cast<unsigned>(day)}};
  return PhotoDateTime{d.time_since_epoch() + hours{hour} + minutes{minute} + seconds{second} +
                       microseconds{microsecond}};
}

bool is_camera_raw_extension(std::string_view ext_low) {
  return std::find(kCameraRawExts.begin(), kCameraRawExts.end(), ext_low) != kCameraRawExts.end();
}

bool is_raw_or_heif_extension(std::string_view ext_low) {
  return is_camera_raw_extension(ext_low) || ext_low == ".heic" || ext_low == ".heif";
}

bool header_matches_extension(std::string_view head, std::string_view ext_low) {
  const auto row = MagicByteValidator::SIGNATURES.find(ext_low);
  if (row == MagicByteValidator::SIGNATURES.end()) return true;
  if (ext_low == ".webp") {
    return head.substr(0, 4) == "RIFF" && head.substr(0, 16).find("WEBP") != std::string_view::npos;
  }
  return std::any_of(row->second.begin(), row->second.end(),
                     [head](const std::string& sig) { return head.substr(0, sig.size()) == sig; });
}

std::optional<PhotoDateTime> exif_capture_date(const ExifRecord& exif) {
  for (const int tag : {exif_tag::DATE_TIME_ORIGINAL, exif_tag::DATE_TIME_DIGITIZED, exif_tag::DATE_TIME}) {
    const ExifValue* value = exif.find(tag);
    if (value == nullptr) continue;
    const auto f = exif_datetime_fields(value);
    if (f && f->year >= 1990 && f->year <= 2035) {
      return make_photo_date_time(f->year, f->month, f->day, f->hour, f->minute, f->second);
    }
  }
  return std::nullopt;
}

PhotoDateTime _fallback_date(std::string_view fname, const std::string& w_path) {
  if (const auto m = fallback_name_date_re().search_match(fname)) {
    const int year = decimal_digits_value(*m->group(1));
    const int month = decimal_digits_value(*m->group(2));
    const int day = decimal_digits_value(*m->group(3));
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && is_real_date_time(year, month, day, 0, 0, 0)) {
      return make_photo_date_time(year, month, day);
    }
  }
  struct stat st {};
  if (!w_path.empty() && ::stat(w_path.c_str(), &st) == 0) {
    const double mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    const std::optional<std::tm> local = mtime > kMtimeFloor ? local_tm(st.st_mtim.tv_sec) : std::nullopt;
    if (local) {
      const int year = local->tm_year + 1900;
      if (year >= 1990 && year <= 2035) return from_local_tm(*local, static_cast<int>(st.st_mtim.tv_nsec / 1000));
    }
  }
  return make_photo_date_time(2000, 1, 1);
}

std::optional<std::pair<double, double>> gps_position(const ExifDirectory& gps) {
  try {
    double lat = degrees(gps, 2);
    if (reference_is(gps, 1, "S")) lat = -lat;
    double lon = degrees(gps, 4);
    if (reference_is(gps, 3, "W")) lon = -lon;
    if (!(lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0)) return std::nullopt;
    if (lat == 0.0 && lon == 0.0) return std::nullopt;
    return std::make_pair(lat, lon);
  } catch (const NotANumber&) {
    return std::nullopt;
  }
}

PhotoInspection inspect_photo_single_open(const std::string& filepath, bool extract_gps,
                                          const DocumentVisionTests& tests) {
  return inspect_photo_single_open(filepath, extract_gps, tests, false);
}

PhotoInspection inspect_photo_single_open(const std::string& filepath, bool extract_gps,
                                          const DocumentVisionTests& tests, bool document_answer,
                                          bool similarity_records, MeasureForm form) {
  const std::string fname(hygiene_file_name(filepath));
  const std::string ext = hygiene_extension(fname);
  const std::string w_path = win_extended_path(filepath);
  PhotoInspection result;
  std::optional<PhotoDateTime> date;

  const auto with_fallback = [&](std::string_view reason) {
    result.hygiene = HygieneVerdict::junk(reason);
    result.date = _fallback_date(fname, w_path);
    return result;
  };

  // The status comes first: any change while the file is read shows in a later status.
  if (document_answer && ::stat(w_path.c_str(), &result.source_state) != 0) document_answer = false;
  try {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(w_path, ec);
    if (ec) throw_os_error(ec, "cannot read the file size");
    const auto sz = static_cast<std::int64_t>(size);
    if (sz < kSmallestFileBytes) return with_fallback(hygiene_reason::EMPTY_OR_UNDER_1KB);

    std::unique_ptr<ImageByteSource> source = open_image_file_source(w_path);
    int read_error = 0;
    const std::string head = source->read_at(0, MagicByteValidator::HEADER_BYTES, &read_error);
    if (read_error != 0) throw OSError(errno, "cannot read the file header");
    if (empty_or_all_zero(head)) return with_fallback(hygiene_reason::CORRUPTED_HEADER);
    if (!header_matches_extension(head, ext)) return with_fallback(hygiene_reason::CORRUPTED_HEADER);
    if (is_screenshot_folder_path(filepath)) return with_fallback(hygiene_reason::SCREENSHOT_FOLDER);

    try {
      ImageFile file = ImageFile::from_source(std::move(source), fname);
      const int iw = file.header().width;
      const int ih = file.header().height;
      const ExifRecord exif = extract_image_exif_safe(file);

      if (!exif.empty()) {
        if (const ExifValue* model = exif.find(exif_tag::MODEL)) {
          result.camera_model = sanitize_clean_name(exif_value_text(model), "");
        }
        date = exif_capture_date(exif);
      }
      if (extract_gps && !exif.empty() && exif.contains(exif_tag::GPS_INFO)) {
        if (const auto pos = gps_position(exif.gps)) {
          result.location = GeoLocationEngine::resolve_city(pos->first, pos->second);
        }
      }

      const bool large_heif = (ext == ".heic" || ext == ".heif") && sz > kLargeHeifBytes;
      if (large_heif || is_camera_raw_extension(ext)) {
        // Kept without pixel analysis. Asked for the detector's answer, a large HEIF photo is
        // decoded for it here, once, instead of by each later pass. A failure leaves no answer
        // and says nothing: the document pass meets the file again and reports it as before.
        if (document_answer && large_heif) {
          try {
            const DecodeMemoryBudget::Hold hold = picture_decode_budget().reserve(measure_memory(file, form));
            const MeasuredPicture upright = decode_measured_picture(file, true, form);
            file.close();
            const MeasuresAsked asked{false, true, similarity_records};
            PictureReductions reductions(upright.pixels, form);
            add_measured_batches(reductions, asked);
            add_paper_test_batches(reductions);
            PictureAnswers answers(upright, reductions, exif, filepath, tests);
            work_out_later_answers(answers, upright, exif, sz, filepath, tests, similarity_records, result);
          } catch (...) {
            result.document_answer.reset();
            result.paper_answer.reset();
            result.similarity_records = {};
          }
        }
      } else if (iw < kSmallestSide || ih < kSmallestSide) {
        result.hygiene = HygieneVerdict::junk(hygiene_reason::LOW_RES_UNDER_300PX);
      } else if (is_legacy_graphic_extension(ext)) {
        result.hygiene = HygieneVerdict::junk(hygiene_reason::LEGACY_BMP_GRAPHIC);
      } else if (!document_answer && tests.camera_lens(exif) && measures_in_rows(file, form)) {
        // A camera photo is kept whatever its pixels show, and no later answer is asked of them:
        // its rows are decoded, every one, only to prove its data whole (truncated or broken data
        // fails here, as in the measures' decode), and no reduction is worked out from them. The
        // decode reserves what it holds itself.
        file.decode_in_bands([](const RasterBand&) {});
        result.hygiene = HygieneVerdict::keep();
      } else {
        // The picture's decode: truncated or broken data fails here, inside this guard. The
        // measures and the later passes' answers all read this one upright picture, within one
        // reservation of the decode budget for the whole work with it.
        //
        // An upright RGB picture is read in rows: the first batches of reductions are worked out
        // in one decode that never holds the picture, and the detector's and paper test's working
        // images, for the photos that get to them, in a second one. Only a measure that asks for
        // more makes the picture whole, then within a reservation of the whole picture's memory.
        // Any other picture is decoded whole and turned upright, once.
        const bool in_rows = measures_in_rows(file, form);
        const MeasuresAsked asked{!tests.camera_lens(exif), document_answer, document_answer && similarity_records};
        DecodeMemoryBudget::Hold hold = picture_decode_budget().reserve(
            in_rows ? rows_measure_memory(file, measured_rgb_batch(iw, ih, asked), measured_grey_batch(iw, ih, asked))
                    : measure_memory(file, form));
        MeasuredPicture upright;
        std::optional<PictureReductions> reductions_kept;
        if (in_rows) {
          upright.full_width = iw;
          upright.full_height = ih;
          reductions_kept.emplace(PictureRows{iw, ih, 3, [&file](const RasterBandSink& sink) { file.decode_in_bands(sink); },
                                              [&file, &hold, form] {
                                                hold.release();
                                                hold = picture_decode_budget().reserve(measure_memory(file, form));
                                                return file.decode();
                                              }});
        } else {
          upright = decode_measured_picture(file, true, form);
          file.close();
          // Its reductions serve every measure that reads them, the first ones worked out in one
          // pass over the picture for the grey ones and one for its own (the reference makes each
          // on its own, the plainest form).
          reductions_kept.emplace(upright.pixels, form);
        }
        PictureReductions& reductions = *reductions_kept;
        PictureAnswers answers(upright, reductions, exif, filepath, tests);
        add_measured_batches(reductions, asked);
        // Truncated or broken data fails here too, in the decode of the first batches.
        reductions.work_out_batches();
        if (document_answer) add_paper_test_batches(reductions);
        if (answers.camera_lens()) {
          // A camera photo is kept whatever its pixels show; the decode proved its data whole.
          result.hygiene = HygieneVerdict::keep();
        } else if (HygieneVerdict graphic = _classify_non_exif_photo_or_software_asset(answers); graphic.is_junk) {
          result.hygiene = graphic;
        } else {
          const ScreenMeasures m =
              compute_screen_measures(answers, sz, ext, is_messenger_or_social_filename(filepath));
          result.hygiene = screen_rule_chain(m, answers, ext, true);
        }
        // The detector's own decode is this picture: the answers cost the small resamples and
        // no decode. A picture set aside gets its answers too: the similarity pass signs the
        // pictures of the quarantine as well.
        if (document_answer) {
          work_out_later_answers(answers, upright, exif, sz, filepath, tests, similarity_records, result);
        }
      }
    } catch (const std::exception& e) {
      if (image_error_class(e).carries_errno) {
        write_stderr_line(fmt::format("[SINGLE-OPEN PHOTO I/O WARNING] Cannot read '{}': {}", fname,
                                      photo_error_text(e)));
      } else {
        write_stderr_line(fmt::format("[SINGLE-OPEN PHOTO DECODE WARNING] Unreadable image '{}': {}", fname,
                                      photo_error_text(e)));
        if (!is_raw_or_heif_extension(ext)) result.hygiene = HygieneVerdict::junk(hygiene_reason::UNREADABLE_IMAGE);
      }
    } catch (...) {
      write_stderr_line(fmt::format("[SINGLE-OPEN PHOTO DECODE WARNING] Unreadable image '{}': unknown error", fname));
      if (!is_raw_or_heif_extension(ext)) result.hygiene = HygieneVerdict::junk(hygiene_reason::UNREADABLE_IMAGE);
    }
  } catch (const OSError& e) {
    write_stderr_line(fmt::format("[SINGLE-OPEN STAT I/O ERROR] Failed inspecting '{}': {}", fname,
                                  photo_error_text(e)));
  }

  result.date = date ? *date : _fallback_date(fname, w_path);
  return result;
}

PhotoInspection inspect_photo_single_open(const std::string& filepath, bool extract_gps) {
  return inspect_photo_single_open(filepath, extract_gps, default_document_vision_tests(), false);
}

}  // namespace kestrix
