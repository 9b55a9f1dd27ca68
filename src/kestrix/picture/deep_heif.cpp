#include "kestrix/picture/deep_heif.hpp"

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace kestrix {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

void release_handle(heif_image_handle* h) { heif_image_handle_release(h); }
void release_image(heif_image* i) { heif_image_release(i); }
void release_options(heif_decoding_options* o) { heif_decoding_options_free(o); }

void check(const heif_error& e) {
  if (e.code != heif_error_Ok) throw DeepHeifFailure{std::string("heif: ") + (e.message != nullptr ? e.message : "")};
}

}  // namespace

std::optional<RgbaImage> decode_deep_heif(std::string_view bytes, int width, int height) {
  std::unique_ptr<heif_context, Deleter<heif_context, heif_context_free>> ctx(heif_context_alloc());
  if (!ctx) throw DeepHeifFailure{"heif: out of memory"};
  check(heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr));
  heif_image_handle* raw_handle = nullptr;
  check(heif_context_get_primary_image_handle(ctx.get(), &raw_handle));
  std::unique_ptr<heif_image_handle, Deleter<heif_image_handle, release_handle>> handle(raw_handle);
  const int depth = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  if (depth <= 8 || depth > 16) return std::nullopt;
  // The image library's loader decodes with the HEIF library's default options, which apply the
  // picture's stored transformations (its rotation, mirror and crop) before the conversion to RGB;
  // so does this decode, and it fails where that one fails (the HEIF library mirrors no picture
  // of more than 8 bits a sample), rather than hand back a picture the loader never gives.
  std::unique_ptr<heif_decoding_options, Deleter<heif_decoding_options, release_options>> options(
      heif_decoding_options_alloc());
  if (!options) throw DeepHeifFailure{"heif: out of memory"};
  options->ignore_transformations = 0;
  heif_image* raw_image = nullptr;
  check(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_444, options.get()));
  std::unique_ptr<heif_image, Deleter<heif_image, release_image>> image(raw_image);
  handle.reset();
  ctx.reset();

  const bool alpha = heif_image_has_channel(image.get(), heif_channel_Alpha) != 0;
  const int channels = alpha ? 4 : 3;
  const heif_channel planes[4] = {heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
  const std::uint16_t* rows[4] = {};
  std::size_t strides[4] = {};
  int shifts[4] = {};
  for (int c = 0; c < channels; ++c) {
    if (heif_image_get_width(image.get(), planes[c]) != width || heif_image_get_height(image.get(), planes[c]) != height) {
      return std::nullopt;
    }
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), planes[c]);
    if (bits <= 8 || bits > 16) return std::nullopt;
    int stride = 0;
    rows[c] = reinterpret_cast<const std::uint16_t*>(heif_image_get_plane_readonly(image.get(), planes[c], &stride));
    if (rows[c] == nullptr || stride <= 0) return std::nullopt;
    strides[c] = static_cast<std::size_t>(stride) / sizeof(std::uint16_t);
    // The image library widens the samples to 16 bits and keeps the high byte.
    shifts[c] = bits - 8;
  }
  RgbaImage out = RgbaImage::filled(width, height, channels);
  std::uint8_t* q = out.rgba.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        *q++ = static_cast<std::uint8_t>(rows[c][static_cast<std::size_t>(y) * strides[c] + static_cast<std::size_t>(x)] >> shifts[c]);
      }
    }
  }
  return out;
}

}  // namespace kestrix
