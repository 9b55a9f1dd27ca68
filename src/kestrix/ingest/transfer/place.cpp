/*
 * Turns a file path into a location label, with "General" as the answer whenever no usable
 * position comes out. Videos go to the injected probe; other files are opened as images, and their
 * GPS entries pass through the degree and number helpers, then the sign and range checks, to the
 * injected city resolver. The helpers signal undecodable data by throwing GpsDecodeFailure, which
 * _extract_location catches, so they must be called inside its try block.
 */
#include "kestrix/ingest/transfer/place.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/vision_hygiene/vision_exif_core/exif_extract.hpp"

namespace kestrix::transfer {

namespace {

// A GPS value that does not decode: a missing entry, too few parts, a value that does not
// convert, a zero denominator. Gives "General" without a message.
struct GpsDecodeFailure {};

// Tries the typed forms first and parses text or raw bytes last. The whole text must be a number:
// "12.5" converts, "12.5x" and an empty text throw.
double number_of(const ExifValue& v) {
  if (const auto* i = v.integer()) return static_cast<double>(*i);
  if (const auto* d = v.number()) return *d;
  if (const auto* r = v.rational()) {
    if (r->denominator == 0) throw GpsDecodeFailure{};
    return static_cast<double>(r->numerator) / static_cast<double>(r->denominator);
  }
  const std::string* text = v.text();
  if (const auto* b = v.bytes()) text = &b->bytes;
  if (text != nullptr) {
    // The pointer only tells that the value is text or bytes; the characters parsed come from
    // exif_value_text.
    std::string t = exif_value_text(v);
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (!t.empty() && end != nullptr && *end == '\0') return d;
  }
  throw GpsDecodeFailure{};
}

// One part: a (numerator, denominator) pair or a single number.
double _rat(const ExifValue& part) {
  if (const auto* seq = part.sequence()) {
    if (seq->size() != 2) throw GpsDecodeFailure{};
    // The denominator is tested before the division: the pair (51, 1) gives 51, the pair (51, 0)
    // throws.
    double den = number_of((*seq)[1]);
    if (den == 0.0) throw GpsDecodeFailure{};
    return number_of((*seq)[0]) / den;
  }
  return number_of(part);
}

// Degrees, minutes and seconds as decimal degrees.
double _deg(const ExifValue* val) {
  if (val == nullptr) throw GpsDecodeFailure{};
  const auto* seq = val->sequence();
  if (seq == nullptr || seq->size() < 3) throw GpsDecodeFailure{};
  // For example 48, 51, 30 gives 48 + 0.85 + 0.00833, about 48.8583. The result carries no sign;
  // the caller applies the hemisphere. Parts after the third are ignored.
  return _rat((*seq)[0]) + _rat((*seq)[1]) / 60.0 + _rat((*seq)[2]) / 3600.0;
}

// Upper-cases ASCII letters only, so that "s" and "S" compare alike whatever the locale.
std::string _ref_str(const ExifValue* ref_val) {
  std::string s = exif_value_text(ref_val);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The pointer leads into the directory, which must outlive its use.
const ExifValue* gps_entry(const ExifDirectory& gps, int tag) {
  auto it = gps.find(tag);
  return it == gps.end() ? nullptr : &it->second;
}

}  // namespace

const PlaceServices& default_place_services() {
  // Built once, on the first call, and alive until the process ends, so the reference can serve as
  // a default argument.
  static const PlaceServices services{
      [](const std::string& p) { return get_video_info_ffprobe(p); },
      [](double lat, double lon) { return GeoLocationEngine::resolve_city(lat, lon); }};
  return services;
}

std::string video_place(const VideoProbeInfo& info) {
  return info.gps_location.empty() ? PLACE_GENERAL : info.gps_location;
}

std::string _extract_location(const std::string& filepath, const PlaceServices& services) {
  // Stands before the try block: an exception from the probe reaches the caller.
  if (VIDEO_EXTS.count(file_extension(filepath)) != 0) return video_place(services.video_probe(filepath));
  const std::string name(path_file_name(path_without_trailing_slashes(filepath)));
  try {
    ExifRecord rec;
    {
      // The inner scope closes the image before the record is decoded.
      ImageFile img = ImageFile::open(win_extended_path(filepath));
      rec = extract_image_exif_safe(img);
    }
    if (rec.empty() || rec.gps.empty()) return PLACE_GENERAL;
    double lat = _deg(gps_entry(rec.gps, 2));
    // South and west become negative; any other reference leaves the value positive.
    if (_ref_str(gps_entry(rec.gps, 1)) == "S") lat = -lat;
    double lon = _deg(gps_entry(rec.gps, 4));
    if (_ref_str(gps_entry(rec.gps, 3)) == "W") lon = -lon;
    // Written as a negated "within range" so that NaN, which strtod accepts as text, is rejected
    // too.
    if (!(lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0)) return PLACE_GENERAL;
    // Only both values at zero count as no position; a point on the equator or the prime meridian
    // still resolves.
    if (lat == 0.0 && lon == 0.0) return PLACE_GENERAL;
    return services.resolve_city(lat, lon);
  } catch (const GpsDecodeFailure&) {
    return PLACE_GENERAL;
  } catch (const std::exception& e) {
    // GpsDecodeFailure does not derive from std::exception, so only other failures get here and
    // are reported.
    if (image_error_class(e).is_io_class) {
      write_media_line("[GPS EXIF I/O ERROR] Failed reading GPS from ", name, std::string_view(e.what()));
    } else {
      write_media_line("[GPS EXIF WARNING] Failed parsing GPS from ", name, std::string_view(e.what()));
    }
    return PLACE_GENERAL;
  }
}

}  // namespace kestrix::transfer
