#include "kestrix/picture/hevc_decoder.hpp"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

namespace {

// The plugin interface of this HEIF library version (the decoder's id is its third version).
constexpr int kPluginApiVersion = 3;
// The HEIF library's own HEVC decoder asks for 100: a higher wish wins.
constexpr int kPriority = 120;

std::atomic<std::uint64_t> g_pictures{0};
std::atomic<std::uint64_t> g_threaded_pictures{0};
// The worker threads that the decodes of the process hold, and the most they held at once.
std::atomic<int> g_worker_threads{0};
std::atomic<int> g_worker_threads_peak{0};

// Worker threads taken from the process-wide bound for one decode: as many as wanted while the
// bound has them, fewer when it has fewer, none (the calling thread decodes) when one is all
// that is left, since one worker thread gains nothing over the calling thread.
class WorkerThreads {
 public:
  explicit WorkerThreads(int wanted) {
    int in_use = g_worker_threads.load(std::memory_order_relaxed);
    for (;;) {
      const int grant = std::min(wanted, HEVC_DECODER_THREAD_BOUND - in_use);
      if (grant < 2) return;
      if (g_worker_threads.compare_exchange_weak(in_use, in_use + grant, std::memory_order_relaxed)) {
        granted_ = grant;
        int peak = g_worker_threads_peak.load(std::memory_order_relaxed);
        while (peak < in_use + grant &&
               !g_worker_threads_peak.compare_exchange_weak(peak, in_use + grant, std::memory_order_relaxed)) {
        }
        return;
      }
    }
  }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { g_worker_threads.fetch_sub(granted_, std::memory_order_relaxed); }
  int granted() const { return granted_; }

 private:
  int granted_ = 0;
};

struct Decoder {
  // The HEIF library's strict decoding (damage the decoder reports fails the decode either way).
  bool strict = false;
  // The NAL units pushed so far; they are decoded when the picture is asked for.
  std::vector<std::string> nals;
  // The coded picture's size, from its sequence parameter set (0 until one came).
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Reads the bits of a NAL unit's payload, its emulation-prevention bytes taken out.
class BitReader {
 public:
  explicit BitReader(std::string_view nal) {
    int zeros = 0;
    for (std::size_t i = 2; i < nal.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(nal[i]);
      if (zeros >= 2 && b == 3) {
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      bytes_.push_back(b);
    }
  }
  bool ok() const { return ok_; }
  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      if (at_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      v = (v << 1) | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
      ++at_;
    }
    return v;
  }
  void skip(int n) {
    for (int i = 0; i < n; ++i) (void)bits(1);
  }
  std::uint32_t exp_golomb() {
    int zeros = 0;
    while (ok_ && bits(1) == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    return (zeros == 0 ? 0 : bits(zeros)) + ((1u << zeros) - 1);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The coded picture size a sequence parameter set gives, or false when it cannot be read.
bool sps_picture_size(std::string_view nal, std::int64_t& width, std::int64_t& height) {
  BitReader r(nal);
  r.skip(4);  // its video parameter set
  const int sub_layers = static_cast<int>(r.bits(3));
  r.skip(1);
  r.skip(96);  // the general profile, tier and level
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (int i = 0; i < sub_layers; ++i) {
    profile_present[i] = r.bits(1) != 0;
    level_present[i] = r.bits(1) != 0;
  }
  if (sub_layers > 0) r.skip(2 * (8 - sub_layers));
  for (int i = 0; i < sub_layers; ++i) {
    if (profile_present[i]) r.skip(88);
    if (level_present[i]) r.skip(8);
  }
  (void)r.exp_golomb();  // its own id
  if (r.exp_golomb() == 3) r.skip(1);  // 4:4:4 with separate colour planes
  const std::uint32_t w = r.exp_golomb();
  const std::uint32_t h = r.exp_golomb();
  if (!r.ok() || w == 0 || h == 0) return false;
  width = w;
  height = h;
  return true;
}

constexpr int kSequenceParameterSet = 33;

heif_error ok() { return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"}; }

heif_error failure(heif_suberror_code code, const char* message) {
  return heif_error{heif_error_Decoder_plugin_error, code, message};
}

const char* plugin_name() { return "libde265 HEVC decoder with worker threads"; }

int supports(heif_compression_format format) { return format == heif_compression_HEVC ? kPriority : 0; }

// A decoder context that decodes with `threads` worker threads, or on the calling thread alone
// when 0. (Without the threads it asked for the decoder still works, on the calling thread.)
// The decoder's own picture memory, cleared before the decoder writes to it: rows that damaged
// data leaves undecoded then hold zeros, never what earlier decodes left in that memory, so that
// two decodes of one stream give the same samples.
int cleared_picture_buffer(de265_decoder_context* ctx, de265_image_spec* spec, de265_image* img, void* userdata) {
  const de265_image_allocation* own = de265_get_default_image_allocation_functions();
  if (own->get_buffer(ctx, spec, img, userdata) == 0) return 0;
  const bool mono = spec->format == de265_image_format_mono8;
  for (int c = 0; c < (mono ? 1 : 3); ++c) {
    int stride = 0;
    const std::uint8_t* plane = de265_get_image_plane(img, c, &stride);
    if (plane == nullptr || stride <= 0) continue;
    const int rows = c > 0 && spec->format == de265_image_format_YUV420P8 ? spec->height / 2 : spec->height;
    std::memset(const_cast<std::uint8_t*>(plane), 0, static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows));
  }
  return 1;
}

void release_picture_buffer(de265_decoder_context* ctx, de265_image* img, void* userdata) {
  de265_get_default_image_allocation_functions()->release_buffer(ctx, img, userdata);
}

de265_decoder_context* new_context(int threads) {
  de265_decoder_context* ctx = de265_new_decoder();
  if (ctx == nullptr) return nullptr;
  static de265_image_allocation cleared{cleared_picture_buffer, release_picture_buffer};
  de265_set_image_allocation_functions(ctx, &cleared, nullptr);
  if (threads > 0) (void)de265_start_worker_threads(ctx, threads);
  return ctx;
}

heif_error new_decoder(void** out) {
  auto* d = new (std::nothrow) Decoder;
  if (d == nullptr) return failure(heif_suberror_Unspecified, "out of memory");
  *out = d;
  return ok();
}

void free_decoder(void* raw) { delete static_cast<Decoder*>(raw); }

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
    const std::string_view unit(reinterpret_cast<const char*>(bytes + at), nal);
    if (unit.size() > 2 && ((static_cast<std::uint8_t>(unit[0]) >> 1) & 0x3F) == kSequenceParameterSet) {
      (void)sps_picture_size(unit, d->width, d->height);
    }
    d->nals.emplace_back(unit);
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
// header it could not read...). That it found no rows to share among its threads, or a note it
// could not read before its parameters came, is no damage.
bool met_damage(de265_decoder_context* ctx) {
  bool damaged = false;
  for (de265_error w = de265_get_warning(ctx); w != DE265_OK; w = de265_get_warning(ctx)) {
    if (w != DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING && w != DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM &&
        w != DE265_WARNING_SPS_MISSING_CANNOT_DECODE_SEI) {
      damaged = true;
    }
  }
  return damaged;
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Whether part of a colour picture was never decoded: its memory is cleared before the decoder
// writes to it (see cleared_picture_buffer), and a block whose luma and both chroma samples are
// all zero is no colour any encoder gives (it lies far outside what RGB can be converted to), so
// such a block holds no decoded data. Damaged data can end a slice early without the decoder
// reporting it: the rows after it are then not decoded at all.
bool has_undecoded_block(const de265_image* picture) {
  const de265_chroma chroma = de265_get_chroma_format(picture);
  if (chroma == de265_chroma_mono) return false;
  const int sub_x = chroma == de265_chroma_444 ? 1 : 2;
  const int sub_y = chroma == de265_chroma_420 ? 2 : 1;
  constexpr int kBlock = 4;  // luma samples a side
  int strides[3] = {};
  const std::uint8_t* planes[3] = {};
  int bytes[3] = {};
  for (int c = 0; c < 3; ++c) {
    planes[c] = de265_get_image_plane(picture, c, &strides[c]);
    bytes[c] = (de265_get_bits_per_pixel(picture, c) + 7) / 8;
    if (planes[c] == nullptr) return false;
  }
  const int w = de265_get_image_width(picture, 0);
  const int h = de265_get_image_height(picture, 0);
  const int cw = kBlock / sub_x, ch = kBlock / sub_y;
  for (int by = 0; by + kBlock <= h; by += kBlock) {
    for (int bx = 0; bx + kBlock <= w; bx += kBlock) {
      bool zero = true;
      for (int y = 0; zero && y < kBlock; ++y) {
        zero = all_zero(planes[0] + static_cast<std::ptrdiff_t>(by + y) * strides[0] + static_cast<std::ptrdiff_t>(bx) * bytes[0],
                        static_cast<std::size_t>(kBlock * bytes[0]));
      }
      for (int c = 1; zero && c < 3; ++c) {
        for (int y = 0; zero && y < ch; ++y) {
          zero = all_zero(planes[c] + static_cast<std::ptrdiff_t>(by / sub_y + y) * strides[c] +
                              static_cast<std::ptrdiff_t>(bx / sub_x) * bytes[c],
                          static_cast<std::size_t>(cw * bytes[c]));
        }
      }
      if (zero) return true;
    }
  }
  return false;
}

// Decodes what was pushed into `ctx`; the last picture the stream gives is the image. `undecoded`
// tells whether part of it was never decoded.
heif_error decode_pushed(de265_decoder_context* ctx, heif_image** out, bool& undecoded) {
  *out = nullptr;
  undecoded = false;
  if (de265_flush_data(ctx) != DE265_OK) return failure(heif_suberror_Unspecified, "the HEVC decoder failed");
  int more = 0;
  do {
    more = 0;
    if (de265_decode(ctx, &more) != DE265_OK) break;
    if (const de265_image* picture = de265_get_next_picture(ctx)) {
      if (*out != nullptr) heif_image_release(*out);
      *out = nullptr;
      undecoded = has_undecoded_block(picture);
      const heif_error err = to_heif_image(picture, out);
      de265_release_next_picture(ctx);
      if (err.code != heif_error_Ok) return err;
    }
  } while (more != 0);
  if (*out == nullptr) return failure(heif_suberror_Unspecified, "the HEVC data gave no picture");
  return ok();
}

// Decodes `nals` with `threads` worker threads; `damaged` tells whether the decoder met damage.
heif_error decode_nals(const std::vector<std::string>& nals, int threads, heif_image** out, bool& damaged) {
  *out = nullptr;
  damaged = false;
  std::unique_ptr<de265_decoder_context, void (*)(de265_decoder_context*)> ctx(
      new_context(threads), [](de265_decoder_context* c) { (void)de265_free_decoder(c); });
  if (!ctx) return failure(heif_suberror_Unspecified, "cannot start the HEVC decoder");
  for (const std::string& nal : nals) {
    if (de265_push_NAL(ctx.get(), nal.data(), static_cast<int>(nal.size()), 0, nullptr) != DE265_OK) {
      return failure(heif_suberror_Unspecified, "the HEVC decoder refused the data");
    }
  }
  bool undecoded = false;
  const heif_error err = decode_pushed(ctx.get(), out, undecoded);
  damaged = met_damage(ctx.get()) || undecoded;
  return err;
}

// Decodes a large single picture with worker threads, anything else on the calling thread. A
// stream that met damage the decoder reports fails, strict decoding or not: what the decoder
// makes of damage is guesswork (samples predicted from rows it never decoded, or none at all),
// and not the same guess from one decode to the next, with or without threads.
heif_error decode_image(void* raw, heif_image** out) {
  auto* d = static_cast<Decoder*>(raw);
  const std::vector<std::string> nals = std::move(d->nals);
  d->nals.clear();
  bool damaged = false;
  heif_error err{};
  int used = 0;
  {
    const WorkerThreads workers(hevc_decoder_threads_for(d->width, d->height));
    used = workers.granted();
    err = decode_nals(nals, used, out, damaged);
  }
  if (damaged) {
    if (*out != nullptr) heif_image_release(*out);
    *out = nullptr;
    return failure(heif_suberror_Unspecified, "the HEVC data is damaged");
  }
  if (err.code == heif_error_Ok) {
    g_pictures.fetch_add(1, std::memory_order_relaxed);
    if (used > 0) g_threaded_pictures.fetch_add(1, std::memory_order_relaxed);
  }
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

int hevc_decoder_threads_for(std::int64_t width, std::int64_t height) {
  return width * height >= HEVC_THREADED_MIN_PIXELS ? HEVC_DECODER_THREADS : 0;
}

std::uint64_t hevc_decoder_pictures() { return g_pictures.load(std::memory_order_relaxed); }
std::uint64_t hevc_decoder_threaded_pictures() { return g_threaded_pictures.load(std::memory_order_relaxed); }
int hevc_decoder_worker_threads_in_use() { return g_worker_threads.load(std::memory_order_relaxed); }
int hevc_decoder_worker_threads_peak() { return g_worker_threads_peak.load(std::memory_order_relaxed); }

}  // namespace kestrix
