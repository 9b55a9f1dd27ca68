#include "kestrix/picture/vips_bridge.hpp"

#include <dlfcn.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/picture_buffer.hpp"

namespace kestrix {

namespace {

bool is_grey_space(VipsInterpretation i) { return i == VIPS_INTERPRETATION_B_W || i == VIPS_INTERPRETATION_GREY16; }

}  // namespace

vips::VImage raster_pipeline(vips::VImage im) {
  check_image_pixels(im.width(), im.height());
  if (im.coding() == VIPS_CODING_LABQ) im = im.LabQ2sRGB();
  else if (im.coding() == VIPS_CODING_RAD) im = im.rad2float();
  VipsInterpretation interp = im.interpretation();
  const int bands = im.bands();
  // A loader's own label can be missing or odd (multiband); take the library's best guess then.
  if (interp == VIPS_INTERPRETATION_MULTIBAND || interp == VIPS_INTERPRETATION_FOURIER ||
      interp == VIPS_INTERPRETATION_HISTOGRAM || interp == VIPS_INTERPRETATION_MATRIX) {
    interp = vips_image_guess_interpretation(im.get_image());
  }
  const bool grey = is_grey_space(interp) || (bands <= 2 && interp != VIPS_INTERPRETATION_CMYK &&
                                              interp != VIPS_INTERPRETATION_LAB && interp != VIPS_INTERPRETATION_LABS);
  if (grey) {
    if (interp == VIPS_INTERPRETATION_GREY16) im = im.colourspace(VIPS_INTERPRETATION_B_W);
  } else if (interp != VIPS_INTERPRETATION_sRGB) {
    im = im.colourspace(VIPS_INTERPRETATION_sRGB, vips::VImage::option()->set("source_space", interp));
  }
  if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
  const bool alpha = im.has_alpha();
  int want = grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
  if (im.bands() > want) {
    // Extra bands beyond colour and alpha are dropped; the alpha is the last band.
    const int colour = grey ? 1 : 3;
    vips::VImage base = im.extract_band(0, vips::VImage::option()->set("n", colour));
    im = alpha ? base.bandjoin(im[im.bands() - 1]) : base;
  } else if (im.bands() < want) {
    want = im.bands();
  }
  if (want == 2) {
    vips::VImage g = im[0];
    im = vips::VImage::bandjoin({g, g, g, im[1]});
  } else if (!grey && im.bands() == 1) {
    im = vips::VImage::bandjoin({im, im, im});
  }
  return im;
}

namespace {

// The rows of `im` (8-bit samples), pulled strip by strip on the calling thread: the decoders read
// their input in order, no worker or write-behind thread of the library takes part, and nothing
// but one strip of the picture is held on the way.
void pull_strips(const vips::VImage& im, const RasterBandSink& sink) {
  constexpr int kStripRows = 16;
  std::unique_ptr<VipsRegion, void (*)(VipsRegion*)> region(vips_region_new(im.get_image()),
                                                            [](VipsRegion* r) { g_object_unref(r); });
  if (!region) throw vips::VError();
  RasterBand band;
  band.width = im.width();
  band.height = im.height();
  band.channels = im.bands();
  for (int top = 0; top < band.height; top += kStripRows) {
    VipsRect area{0, top, band.width, std::min(kStripRows, band.height - top)};
    if (vips_region_prepare(region.get(), &area) != 0) throw vips::VError();
    band.data = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, top));
    band.stride = static_cast<std::size_t>(VIPS_REGION_LSKIP(region.get()));
    band.first_row = top;
    band.rows = area.height;
    sink(band);
  }
}

}  // namespace

RgbaImage raster_from_vips(vips::VImage image) {
  vips::VImage im = raster_pipeline(std::move(image));
  RgbaImage out;
  out.width = im.width();
  out.height = im.height();
  out.channels = im.bands();
  const std::size_t total =
      static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * static_cast<std::size_t>(out.channels);
  // The strips come top to bottom: each row is appended to the reserved buffer, so that no
  // sample is first zero-filled and then overwritten (a strip out of order fills the rest first).
  reserve_picture_buffer(out.rgba, total);
  pull_strips(im, [&out, total](const RasterBand& band) {
    const std::size_t stride = out.stride();
    for (int r = 0; r < band.rows; ++r) {
      const std::size_t at = static_cast<std::size_t>(band.first_row + r) * stride;
      if (at == out.rgba.size()) {
        out.rgba.insert(out.rgba.end(), band.row(r), band.row(r) + stride);
      } else {
        if (out.rgba.size() < total) out.rgba.resize(total);
        std::copy_n(band.row(r), stride, out.rgba.data() + at);
      }
    }
  });
  if (out.rgba.size() < total) out.rgba.resize(total);
  if (!out.well_formed()) throw KestrixError("the decoded picture has an unexpected layout");
  return out;
}

void raster_bands_from_vips(vips::VImage image, const RasterBandSink& sink) {
  pull_strips(raster_pipeline(std::move(image)), sink);
}

vips::VImage vips_from_raster(const RgbaImage& image) {
  require_image_library();
  if (!image.well_formed() || image.empty()) throw InvalidArgumentError("not a picture with pixels");
  VipsImage* raw = vips_image_new_from_memory_copy(image.rgba.data(), image.rgba.size(), image.width, image.height,
                                                   image.channels, VIPS_FORMAT_UCHAR);
  if (raw == nullptr) throw vips::VError();
  vips::VImage im(raw);
  return im.copy(vips::VImage::option()->set(
      "interpretation", image.channels == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
}

namespace {

// The reports the image library made on this thread while a capture ran here, and where each
// running capture began in them (innermost last). The library keeps one error buffer for the
// whole process, fed by every thread; each report also reaches the thread that made it, through
// vips_verror below, so a capture reads its own decode's reports and nothing another thread said.
thread_local std::string t_reports;
thread_local std::vector<std::size_t> t_marks;
// Whether the library's reports reach vips_verror below (tested once when the library starts).
std::atomic<bool> g_reports_reach_threads{false};

std::string one_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

}  // namespace kestrix

// Every report of the image library passes through this function (vips_error and
// vips_error_system make theirs with it). The program's own definition stands in front of the
// library's: it keeps the text for a capture running on the reporting thread, then hands the
// report on to the library's own, which adds it to the shared buffer as always.
extern "C" void vips_verror(const char* domain, const char* fmt, va_list ap) {
  using Next = void (*)(const char*, const char*, va_list);
  // The library's own definition, never this one again (which would recurse).
  static const Next next = [] {
    const Next found = reinterpret_cast<Next>(::dlsym(RTLD_NEXT, "vips_verror"));
    return found == &vips_verror ? nullptr : found;
  }();
  if (!kestrix::t_marks.empty() && fmt != nullptr) {
    va_list copy;
    va_copy(copy, ap);
    char* text = g_strdup_vprintf(fmt, copy);
    va_end(copy);
    if (domain != nullptr) kestrix::t_reports.append(domain).append(": ");
    if (text != nullptr) kestrix::t_reports.append(text);
    kestrix::t_reports.push_back('\n');
    g_free(text);
  }
  if (next != nullptr) next(domain, fmt, ap);
}

namespace kestrix {

bool start_image_library_reports() {
  // A report made through the library's own entry point must come back on this thread.
  t_marks.push_back(t_reports.size());
  vips_error("kestrix", "%s", "report test");
  const bool reached = t_reports.find("kestrix: report test") != std::string::npos;
  t_marks.pop_back();
  if (t_marks.empty()) t_reports.clear();
  vips_error_clear();
  g_reports_reach_threads = reached;
  return reached;
}

ImageLibraryErrorCapture::ImageLibraryErrorCapture() { t_marks.push_back(t_reports.size()); }

ImageLibraryErrorCapture::~ImageLibraryErrorCapture() {
  t_marks.pop_back();
  if (t_marks.empty()) {
    t_reports.clear();
    // The shared buffer never empties itself; what this decode left there is of no use to anyone.
    vips_error_clear();
  }
}

std::string image_library_message(const vips::VError& e) {
  if (t_marks.empty() || !g_reports_reach_threads.load()) {
    std::string s = one_line(e.what());
    discard_image_library_errors();
    if (!t_marks.empty() && s.empty()) s = "the image library gave no reason";
    return s;
  }
  std::string s = one_line(t_reports.substr(t_marks.back()));
  vips_error_clear();
  // A failure of the library's C++ layer itself (an unknown option) reports nothing.
  if (s.empty()) s = "the image library gave no reason";
  return s;
}

void discard_image_library_errors() {
  if (!t_marks.empty()) t_reports.resize(t_marks.back());
  vips_error_clear();
}

void throw_image_library_error(const vips::VError& e) { throw KestrixError(image_library_message(e)); }

}  // namespace kestrix
