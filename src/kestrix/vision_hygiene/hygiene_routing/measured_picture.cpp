#include "kestrix/vision_hygiene/hygiene_routing/measured_picture.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/image/exif_transpose.hpp"
#include "kestrix/io_atomic/image/image_file.hpp"
#include "kestrix/io_atomic/image/raster_ops.hpp"

namespace kestrix {

bool has_alpha_below_250(const RgbaImage& img) {
  if (img.channels != 4 || !img.well_formed() || img.empty()) return false;
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) {
    if (img.rgba[i] < 250) return true;
  }
  return false;
}

int measure_reduction_room(int w, int h) {
  const int longer = std::max(w, h);
  const int shorter = std::min(w, h);
  return std::max(1, std::min(longer / (2 * HYGIENE_MEASURE_BOX), shorter / (2 * HYGIENE_MEASURE_SIDE)));
}

namespace {

// One nearest sample of the colour thumbnail: the stored pixel (x, y) goes to thumbnail index `at`.
struct ThumbSample {
  int y;
  int x;
  int at;
};

// The stored pixels that resize_nearest(to_rgb(upright picture), side, side) reads, by stored row.
std::vector<ThumbSample> upright_nearest_samples(int stored_w, int stored_h, int orientation, int side) {
  const bool sideways = orientation >= 5 && orientation <= 8;
  const std::int64_t uw = sideways ? stored_h : stored_w;
  const std::int64_t uh = sideways ? stored_w : stored_h;
  std::vector<ThumbSample> samples;
  samples.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
  for (int ty = 0; ty < side; ++ty) {
    const int uy = static_cast<int>(std::min<std::int64_t>(uh - 1, ((2 * ty + 1) * uh) / (2 * side)));
    for (int tx = 0; tx < side; ++tx) {
      const int ux = static_cast<int>(std::min<std::int64_t>(uw - 1, ((2 * tx + 1) * uw) / (2 * side)));
      const auto [sx, sy] = oriented_source(ux, uy, stored_w, stored_h, orientation);
      samples.push_back({sy, sx, ty * side + tx});
    }
  }
  std::sort(samples.begin(), samples.end(), [](const ThumbSample& a, const ThumbSample& b) { return a.y < b.y; });
  return samples;
}

// Copies the pixel at `p` (1, 3 or 4 channels) into the RGB sample at `d`.
void copy_sample(const std::uint8_t* p, int channels, std::uint8_t* d) {
  if (channels == 1) {
    d[0] = d[1] = d[2] = p[0];
  } else {
    std::copy_n(p, 3, d);
  }
}

// resize_nearest(to_rgb(upright picture), side, side) of a picture as stored, turned upright by
// `orientation`, without turning the picture itself.
RgbaImage upright_nearest_thumb(const RgbaImage& stored, int orientation) {
  RgbaImage thumb = RgbaImage::filled(COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE, 3);
  for (const ThumbSample& s : upright_nearest_samples(stored.width, stored.height, orientation, COLOUR_THUMB_SIDE)) {
    copy_sample(stored.at(s.x, s.y), stored.channels, thumb.rgba.data() + static_cast<std::size_t>(s.at) * 3);
  }
  return thumb;
}

// The whole picture, taken in bands as it decodes: its nearest colour samples and alpha answer
// from the rows as they pass, and either the rows themselves (a picture too small to reduce) or
// their box reduction by the measures' whole factor. The result equals decoding the whole picture,
// sampling it, and then reducing it with resize_box.
class WholeInBands {
 public:
  explicit WholeInBands(int orientation) : orientation_(orientation) {}

  void take(const RasterBand& band) {
    if (!started_) start(band);
    for (int r = 0; r < band.rows; ++r) add_row(band.first_row + r, band.row(r));
  }

  MeasuredPicture finish(int& stored_w, int& stored_h) {
    MeasuredPicture out;
    out.alpha_transparency = alpha_below_250_;
    out.colour_thumb = std::move(thumb_);
    stored_w = width_;
    stored_h = height_;
    out.pixels = reduction_ ? reduction_->take() : std::move(whole_);
    return out;
  }

 private:
  void start(const RasterBand& band) {
    started_ = true;
    width_ = band.width;
    height_ = band.height;
    channels_ = band.channels;
    const int factor = measure_reduction_room(width_, height_);
    if (factor >= 2) {
      reduction_.emplace(width_, height_, channels_, width_ / factor, height_ / factor);
    } else {
      whole_ = RgbaImage::filled(width_, height_, channels_);
    }
    samples_ = upright_nearest_samples(width_, height_, orientation_, COLOUR_THUMB_SIDE);
    thumb_ = RgbaImage::filled(COLOUR_THUMB_SIDE, COLOUR_THUMB_SIDE, 3);
  }

  void add_row(int y, const std::uint8_t* row) {
    for (; next_sample_ < samples_.size() && samples_[next_sample_].y == y; ++next_sample_) {
      const ThumbSample& s = samples_[next_sample_];
      copy_sample(row + static_cast<std::size_t>(s.x) * static_cast<std::size_t>(channels_), channels_,
                  thumb_.rgba.data() + static_cast<std::size_t>(s.at) * 3);
    }
    if (channels_ == 4 && !alpha_below_250_) {
      for (int x = 0; x < width_; ++x) {
        if (row[static_cast<std::size_t>(x) * 4 + 3] < 250) {
          alpha_below_250_ = true;
          break;
        }
      }
    }
    if (reduction_) {
      reduction_->add_row(row);
    } else {
      std::copy_n(row, whole_.stride(), whole_.at(0, y));
    }
  }

  int orientation_;
  bool started_ = false;
  int width_ = 0, height_ = 0, channels_ = 0;
  std::optional<BoxReduction> reduction_;
  RgbaImage whole_;
  std::vector<ThumbSample> samples_;
  std::size_t next_sample_ = 0;
  RgbaImage thumb_;
  bool alpha_below_250_ = false;
};

}  // namespace

MeasuredPicture decode_measured_picture(ImageFile& file, bool upright, MeasureDecode how) {
  const ImageHeader& head = file.header();
  const int orientation = head.orientation;
  const bool turned = upright && head.turned_sideways();
  MeasuredPicture out;
  int stored_w = 0;
  int stored_h = 0;
  // A JPEG shrinks on load whatever the measures: its DCT scaling still reads every coded byte,
  // and the reduced picture is the one the document and similarity tests judge.
  const bool loader_shrinks = head.format == ImageFormat::jpeg;
  if (how == MeasureDecode::with_colour_samples && !loader_shrinks) {
    // The whole picture passes through in bands: samples and alpha from its rows, the measures'
    // reduction made as they arrive, never the whole picture in memory when it is reduced.
    WholeInBands whole(upright ? orientation : 1);
    file.decode_in_bands([&whole](const RasterBand& band) { whole.take(band); });
    out = whole.finish(stored_w, stored_h);
  } else {
    // The decoder keeps twice its (upright) target in both directions: the longer side's target
    // is the face box, the shorter one's the grey pictures' side.
    const bool wide = head.upright_width() >= head.upright_height();
    DecodeOptions options{wide ? HYGIENE_MEASURE_BOX : HYGIENE_MEASURE_SIDE,
                          wide ? HYGIENE_MEASURE_SIDE : HYGIENE_MEASURE_BOX};
    options.every_coded_byte = true;
    RgbaImage px = file.decode(options);
    out.alpha_transparency = has_alpha_below_250(px);
    // The colour samples of a JPEG are single pixels of its decode, before the measures' box
    // reduction averages them.
    if (how == MeasureDecode::with_colour_samples) {
      out.colour_thumb = upright_nearest_thumb(px, upright ? orientation : 1);
    }
    // The whole picture's size as stored: the header's where the loader may have shrunk it (a
    // JPEG), else the decode's own.
    stored_w = loader_shrinks ? head.width : px.width;
    stored_h = loader_shrinks ? head.height : px.height;
    // A picture that decoded at full size and still has room for a whole factor of two is
    // reduced here, once, so that no measure resamples the whole picture.
    const int factor = measure_reduction_room(px.width, px.height);
    if (factor >= 2) px = resize_box(px, px.width / factor, px.height / factor);
    out.pixels = std::move(px);
  }
  out.full_width = turned ? stored_h : stored_w;
  out.full_height = turned ? stored_w : stored_h;
  if (upright) out.pixels = exif_transpose_safe(std::move(out.pixels), orientation);
  return out;
}

}  // namespace kestrix
