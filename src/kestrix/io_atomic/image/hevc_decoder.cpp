#include "kestrix/io_atomic/image/hevc_decoder.hpp"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <cstdint>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kestrix {

namespace {

// The plugin interface of this HEIF library version (the decoder's id is its third version).
constexpr int kPluginApiVersion = 3;
// The HEIF library's own HEVC decoder asks for 100: a higher wish wins.
constexpr int kPriority = 120;

std::atomic<std::uint64_t> g_pictures{0};

struct Decoder {
  de265_decoder_context* ctx = nullptr;
  bool strict = false;
  // The NAL units pushed so far, kept for a second decode on one thread.
  std::vector<std::string> nals;
};

heif_error ok() { return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"}; }

heif_error failure(heif_suberror_code code, const char* message) {
  return heif_error{heif_error_Decoder_plugin_error, code, message};
}

const char* plugin_name() { return "libde265 HEVC decoder with worker threads"; }

int supports(heif_compression_format format) { return format == heif_compression_HEVC ? kPriority : 0; }

// A decoder context that decodes with `threads` worker threads.
de265_decoder_context* new_context(int threads) {
  de265_decoder_context* ctx = de265_new_decoder();
  // Without its threads the decoder still works, on the calling thread.
  if (ctx != nullptr) (void)de265_start_worker_threads(ctx, threads);
  return ctx;
}

heif_error new_decoder(void** out) {
  auto* d = new (std::nothrow) Decoder;
  if (d == nullptr) return failure(heif_suberror_Unspecified, "out of memory");
  d->ctx = new_context(HEVC_DECODER_THREADS);
  if (d->ctx == nullptr) {
    delete d;
    return failure(heif_suberror_Unspecified, "cannot start the HEVC decoder");
  }
  *out = d;
  return ok();
}

void free_decoder(void* raw) {
  auto* d = static_cast<Decoder*>(raw);
  if (d == nullptr) return;
  de265_free_decoder(d->ctx);
  delete d;
}

void set_strict(void* raw, int flag) { static_cast<Decoder*>(raw)->strict = flag != 0; }

// The coded data comes as NAL units, each after its size in four big-endian bytes.
heif_error push_data(void* raw, const void* data, size_t size) {
  auto* d = static_cast<Decoder*>(raw);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t at = 0;
  while (at < size) {
    if (size - at < 4) return failure(heif_suberror_End_of_data, "insufficient data");
    const std::uint32_t nal = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                              (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
    at += 4;
    if (nal > size - at) return failure(heif_suberror_End_of_data, "insufficient data");
    if (de265_push_NAL(d->ctx, bytes + at, nal, 0, nullptr) != DE265_OK) {
      return failure(heif_suberror_Unspecified, "the HEVC decoder refused the data");
    }
    d->nals.emplace_back(reinterpret_cast<const char*>(bytes + at), nal);
    at += nal;
  }
  return ok();
}

bool chroma_of(de265_chroma c, heif_chroma& out) {
  switch (c) {
    case de265_chroma_mono: out = heif_chroma_monochrome; return true;
    case de265_chroma_420: out = heif_chroma_420; return true;
    case de265_chroma_422: out = heif_chroma_422; return true;
    case de265_chroma_444: out = heif_chroma_444; return true;
  }
  return false;
}

// The decoded planes copied into a picture of the HEIF library, with the colour description the
// stream gave (the library's own conversion to RGB reads it).
heif_error to_heif_image(const de265_image* picture, heif_image** out) {
  heif_chroma chroma{};
  if (!chroma_of(de265_get_chroma_format(picture), chroma)) {
    return failure(heif_suberror_Unsupported_color_conversion, "unsupported chroma format");
  }
  const bool mono = chroma == heif_chroma_monochrome;
  heif_image* img = nullptr;
  heif_error err = heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                                     mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, chroma, &img);
  if (err.code != heif_error_Ok) return err;
  const heif_channel planes[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  for (int c = 0; c < (mono ? 1 : 3); ++c) {
    const int bpp = de265_get_bits_per_pixel(picture, c);
    int stride = 0;
    const std::uint8_t* src = de265_get_image_plane(picture, c, &stride);
    const int w = de265_get_image_width(picture, c);
    const int h = de265_get_image_height(picture, c);
    if (w <= 0 || h <= 0 || bpp <= 0 || bpp > 16 || src == nullptr) {
      heif_image_release(img);
      return failure(heif_suberror_Invalid_image_size, "the decoded picture has no plane");
    }
    err = heif_image_add_plane(img, planes[c], w, h, bpp);
    if (err.code != heif_error_Ok) {
      heif_image_release(img);
      return failure(heif_suberror_Unspecified, "cannot make the decoded picture");
    }
    int dst_stride = 0;
    std::uint8_t* dst = heif_image_get_plane(img, planes[c], &dst_stride);
    const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>((bpp + 7) / 8);
    for (int y = 0; y < h; ++y) {
      std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dst_stride, src + static_cast<std::ptrdiff_t>(y) * stride, row);
    }
  }
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  if (nclx != nullptr) {
    heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(de265_get_image_colour_primaries(picture)));
    heif_nclx_color_profile_set_transfer_characteristics(
        nclx, static_cast<std::uint16_t>(de265_get_image_transfer_characteristics(picture)));
    heif_nclx_color_profile_set_matrix_coefficients(
        nclx, static_cast<std::uint16_t>(de265_get_image_matrix_coefficients(picture)));
    nclx->full_range_flag = static_cast<std::uint8_t>(de265_get_image_full_range_flag(picture) != 0);
    heif_image_set_nclx_color_profile(img, nclx);
    heif_nclx_color_profile_free(nclx);
  }
  *out = img;
  return ok();
}

// Whether the decoder met damaged data on its way (a wrong entry point, a slice cut short, a
// header it could not read...). That it found no rows to share among its threads is no damage.
bool met_damage(de265_decoder_context* ctx) {
  bool damaged = false;
  for (de265_error w = de265_get_warning(ctx); w != DE265_OK; w = de265_get_warning(ctx)) {
    if (w != DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING && w != DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM) {
      damaged = true;
    }
  }
  return damaged;
}

// Decodes what was pushed into `ctx`; the last picture the stream gives is the image.
heif_error decode_pushed(de265_decoder_context* ctx, heif_image** out) {
  *out = nullptr;
  if (de265_flush_data(ctx) != DE265_OK) return failure(heif_suberror_Unspecified, "the HEVC decoder failed");
  int more = 0;
  do {
    more = 0;
    if (de265_decode(ctx, &more) != DE265_OK) break;
    if (const de265_image* picture = de265_get_next_picture(ctx)) {
      if (*out != nullptr) heif_image_release(*out);
      *out = nullptr;
      const heif_error err = to_heif_image(picture, out);
      de265_release_next_picture(ctx);
      if (err.code != heif_error_Ok) return err;
    }
  } while (more != 0);
  if (*out == nullptr) return failure(heif_suberror_Unspecified, "the HEVC data gave no picture");
  return ok();
}

// Decodes with the worker threads. What the threads make of damaged data is not always the same
// from one decode to the next, so a stream that met damage the decoder reports is decoded again
// with one worker thread, as the HEIF library's own decoder decodes it. (Damage that the decoder
// does not report can still come out differently; the picture is then broken either way.)
heif_error decode_image(void* raw, heif_image** out) {
  auto* d = static_cast<Decoder*>(raw);
  heif_error err = decode_pushed(d->ctx, out);
  if (met_damage(d->ctx)) {
    if (*out != nullptr) heif_image_release(*out);
    *out = nullptr;
    de265_free_decoder(d->ctx);
    d->ctx = new_context(1);
    if (d->ctx == nullptr) return failure(heif_suberror_Unspecified, "cannot start the HEVC decoder");
    for (const std::string& nal : d->nals) {
      if (de265_push_NAL(d->ctx, nal.data(), static_cast<int>(nal.size()), 0, nullptr) != DE265_OK) {
        return failure(heif_suberror_Unspecified, "the HEVC decoder refused the data");
      }
    }
    err = decode_pushed(d->ctx, out);
  }
  d->nals.clear();
  if (err.code == heif_error_Ok) g_pictures.fetch_add(1, std::memory_order_relaxed);
  return err;
}

const heif_decoder_plugin kPlugin = {
    kPluginApiVersion, plugin_name, nullptr, nullptr, supports, new_decoder, free_decoder, push_data, decode_image,
    set_strict, HEVC_DECODER_ID,
};

}  // namespace

bool register_hevc_decoder() {
  static const bool registered = [] {
    if (heif_init(nullptr).code != heif_error_Ok) return false;
    return heif_register_decoder_plugin(&kPlugin).code == heif_error_Ok;
  }();
  return registered;
}

std::uint64_t hevc_decoder_pictures() { return g_pictures.load(std::memory_order_relaxed); }

}  // namespace kestrix
