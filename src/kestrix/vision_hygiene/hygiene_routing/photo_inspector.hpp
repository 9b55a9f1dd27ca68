#pragma once
// Everything the photo ingest needs to file one photo, from one open of the file: the hygiene
// verdict, the capture date, the place (only when asked) and the camera model. The header test,
// the decode and the EXIF share the open; the picture is decoded once, and the rule chain of the
// screen and banner rules, the non-camera classifier and the document detector all work on that
// decode, the whole picture at full size. A photo whose EXIF shows a camera lens is kept without
// those rules: its decode proves the data whole.
//
// Before any decode: files under 1 KiB, missing or zero-filled headers, headers that do not match
// the extension, and files in screenshot folders are flagged (their date comes from the fallback:
// a date in the file name, else the modification time, else 2000-01-01). Camera RAW files and
// HEIC/HEIF photos over 50,000 bytes keep their place without pixel analysis (a RAW file's header
// size is that of its small embedded preview), but their date, place and model are read.
//
//   "[SINGLE-OPEN PHOTO I/O WARNING] Cannot read '<name>': <error>"         a read failed (kept)
//   "[SINGLE-OPEN PHOTO DECODE WARNING] Unreadable image '<name>': <error>" "unreadable_image"
//                                                      (RAW and HEIF files are kept instead)
//   "[SINGLE-OPEN STAT I/O ERROR] Failed inspecting '<name>': <error>"     the size, open or header
//                                                      read failed (kept, fallback date)
// Other failures before the decode are raised. Safe on many threads at once.

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_answer_store.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/document_detector.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/hygiene_verdict.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_record.hpp"

namespace kestrix {

// A local date and time without a time zone.
using PhotoDateTime = std::chrono::local_time<std::chrono::microseconds>;

inline constexpr const char* GENERAL_LOCATION = "General";

struct PhotoInspection {
  HygieneVerdict hygiene;
  // Always set on return: the EXIF capture date (1990 to 2035), else the fallback date.
  PhotoDateTime date{};
  // The place label of the EXIF position when asked for and usable; otherwise "General".
  LocationLabel location = GENERAL_LOCATION;
  // The EXIF camera model made safe as a name (empty when none).
  std::string camera_model;
  // Asked for with `document_answer`: what the document and screen detector answers for this
  // file, exactly as its path form would (the same whole picture, EXIF and tests), where the
  // inspection had that picture at hand and the detector's cascade ran to its end; else none.
  std::optional<bool> document_answer;
  // With a document answer that is no document: the similarity pass's paper-and-ink test on the
  // same picture (is_probable_document_for_similarity_skip), where it ran to an answer.
  std::optional<bool> paper_answer;
  // For a large HEIF photo that is no document by either answer: its similarity signature and
  // clone fingerprint, from the same whole decode, where both were worked out; else none.
  KnownSimilarityRecords similarity_records;
  // With a document answer: the file's status before the inspection read it, so that whoever
  // later hashes the file can tell that it hashed the bytes inspected (same_file_state).
  struct stat source_state {};
};

PhotoInspection inspect_photo_single_open(const std::string& filepath, bool extract_gps = false);
PhotoInspection inspect_photo_single_open(const std::string& filepath, bool extract_gps,
                                          const DocumentVisionTests& tests);
// The same, and with `document_answer` the answers the later passes ask of the picture, from the
// inspection's own decode of it (a large HEIF photo, kept without pixel rules, is decoded for
// them; an upright RGB picture, read in rows, is decoded once more for the working images of the
// photos that get past the detector's sky and face tests): the detector's answer, the similarity pass's paper test, and with
// `similarity_records` the similarity signature and the clone fingerprint, whether the photo is
// kept or set aside.
// `form`: how the picture is decoded and resampled (the same answers either way).
PhotoInspection inspect_photo_single_open(const std::string& filepath, bool extract_gps,
                                          const DocumentVisionTests& tests, bool document_answer,
                                          bool similarity_records = true, MeasureForm form = MeasureForm::fast);

// ---- Pieces of the inspector, for its tests ---------------------------------------------------

// The extensions of camera RAW files and of HEIF photos, which are never decoded in full.
bool is_raw_or_heif_extension(std::string_view ext_low);
bool is_camera_raw_extension(std::string_view ext_low);

// Whether the first bytes of a file agree with its extension (extensions without a signature
// always agree): the signatures of MagicByteValidator, and for ".webp" "RIFF" with "WEBP" in the
// first 16 bytes.
bool header_matches_extension(std::string_view head, std::string_view ext_low);

// The capture date from DateTimeOriginal, DateTimeDigitized or DateTime (the first that parses
// with a year 1990 to 2035), or nullopt.
std::optional<PhotoDateTime> exif_capture_date(const ExifRecord& exif);

// The date of a file without a usable EXIF date: a real date in the file name (1980 to 2039) at
// midnight, else the modification time (local; years 1990 to 2035), else 2000-01-01 00:00.
PhotoDateTime _fallback_date(std::string_view fname, const std::string& w_path);

// The position (latitude, longitude) in degrees of a GPS directory, or nullopt when a tag is
// missing or of the wrong type, a value is no number, a denominator is zero, or the position is
// out of range or exactly (0, 0).
std::optional<std::pair<double, double>> gps_position(const ExifDirectory& gps);

PhotoDateTime make_photo_date_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                                   int microsecond = 0);

}  // namespace kestrix
