#include "kestrix/picture/hevc_decoder.hpp"

#include <libde265/de265.h>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kestrix/io_atomic/crypto/digest.hpp"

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
  // Reads the first `limit` payload bytes at most (a unit's leading fields need no more).
  explicit BitReader(std::string_view nal, std::size_t limit = std::string_view::npos) {
    int zeros = 0;
    for (std::size_t i = 2; i < nal.size() && bytes_.size() < limit; ++i) {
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

}  // namespace

namespace {

// Reads a sequence parameter set up to its own id, and gives that id.
std::uint32_t read_sps_id(BitReader& r) {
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
  return r.exp_golomb();
}

}  // namespace

bool hevc_sps_picture_size(std::string_view nal, HevcCodedSize& size) {
  BitReader r(nal);
  (void)read_sps_id(r);
  const std::uint32_t chroma = r.exp_golomb();
  bool separate_planes = false;
  if (chroma == 3) separate_planes = r.bits(1) != 0;  // 4:4:4 with separate colour planes
  const std::uint32_t w = r.exp_golomb();
  const std::uint32_t h = r.exp_golomb();
  if (!r.ok() || w == 0 || h == 0 || chroma > 3) return false;
  size.width = w;
  size.height = h;
  size.shown_width = w;
  size.shown_height = h;
  if (r.bits(1) != 0) {  // a conformance window: the picture shown is cut from the coded one
    const std::int64_t unit_x = (chroma == 1 || chroma == 2) && !separate_planes ? 2 : 1;
    const std::int64_t unit_y = chroma == 1 && !separate_planes ? 2 : 1;
    const std::int64_t left = r.exp_golomb(), right = r.exp_golomb();
    const std::int64_t top = r.exp_golomb(), bottom = r.exp_golomb();
    if (!r.ok()) return false;
    size.shown_width = std::max<std::int64_t>(0, size.width - unit_x * (left + right));
    size.shown_height = std::max<std::int64_t>(0, size.height - unit_y * (top + bottom));
  }
  return r.ok();
}

namespace {

constexpr int kSequenceParameterSet = 33;
constexpr int kPictureParameterSet = 34;
// NAL unit types below this one carry slices; from 16 on, those of pictures that start a sequence.
constexpr int kFirstNonSliceType = 32;
constexpr int kFirstRandomAccessType = 16;
constexpr int kLastRandomAccessType = 23;
// The ids a stream may give its sequence and picture parameter sets.
constexpr std::uint32_t kSequenceParameterSetIds = 16;
constexpr std::uint32_t kPictureParameterSetIds = 64;
// Enough of a unit's payload to hold the fields read before any that depend on its parameter
// sets (a sequence parameter set's id comes after its profile of up to 7 sub-layers).
constexpr std::size_t kLeadingFieldBytes = 160;

// The allowed sequence parameter sets of the process, by the SHA-256 of their bytes, each with the
// number of allowances that hold it.
std::mutex g_allowed_mutex;
std::unordered_map<std::string, int>& allowed_sets() {
  static std::unordered_map<std::string, int> sets;
  return sets;
}

std::string digest_of(std::string_view nal) {
  crypto::Digest d(crypto::DigestKind::Sha256);
  d.update(nal.data(), nal.size());
  return d.hex();
}

// A sequence parameter set of the base layer (the decoders pass over the units of other layers).
bool sequence_parameter_set(std::string_view nal) {
  return nal.size() > 2 && ((static_cast<std::uint8_t>(nal[0]) >> 1) & 0x3F) == kSequenceParameterSet &&
         (static_cast<std::uint8_t>(nal[0]) & 1) == 0 && (static_cast<std::uint8_t>(nal[1]) >> 3) == 0;
}

// Whether every sequence parameter set among `nals` is allowed.
bool parameter_sets_allowed(const std::vector<std::string>& nals) {
  std::vector<std::string> digests;
  for (const std::string& nal : nals) {
    if (sequence_parameter_set(nal)) digests.push_back(digest_of(nal));
  }
  const std::lock_guard<std::mutex> lock(g_allowed_mutex);
  const auto& sets = allowed_sets();
  return std::all_of(digests.begin(), digests.end(), [&sets](const std::string& d) { return sets.contains(d); });
}

// Whether every slice of `nals` refers to a picture parameter set in force where it stands: one
// that came before it, and whose sequence parameter set was not sent again after it. libde265
// does not decode a slice whose picture parameter set came before its sequence parameter set was
// sent again, even with the same bytes: some decodes of one file give a picture and others none,
// with no error or warning either way (the HEIF library's own libde265 decoder never gives one),
// while libavcodec decodes it. Its check then cannot vouch for the slice, so the stream is refused
// before either decodes it, the same way every time; a slice that refers to a picture parameter
// set never sent is refused by both decoders anyway. Only the units of the base layer count (the
// decoders pass over those of other layers), and only their leading fields are read.
bool slices_refer_to_parameter_sets_in_force(const std::vector<std::string>& nals) {
  constexpr int kNone = -1;
  // The sequence parameter set of each picture parameter set in force, kNone where none is.
  std::vector<int> sps_of_pps(kPictureParameterSetIds, kNone);
  for (const std::string& nal : nals) {
    if (nal.size() <= 2) continue;
    const auto b0 = static_cast<std::uint8_t>(nal[0]);
    const auto b1 = static_cast<std::uint8_t>(nal[1]);
    if ((b0 & 1) != 0 || (b1 >> 3) != 0) continue;  // another layer's
    const int type = (b0 >> 1) & 0x3F;
    BitReader r(nal, kLeadingFieldBytes);
    if (type == kSequenceParameterSet) {
      const std::uint32_t id = read_sps_id(r);
      if (!r.ok() || id >= kSequenceParameterSetIds) return false;
      std::replace(sps_of_pps.begin(), sps_of_pps.end(), static_cast<int>(id), kNone);
    } else if (type == kPictureParameterSet) {
      const std::uint32_t pps = r.exp_golomb();
      const std::uint32_t sps = r.exp_golomb();
      if (!r.ok() || pps >= kPictureParameterSetIds || sps >= kSequenceParameterSetIds) return false;
      sps_of_pps[pps] = static_cast<int>(sps);
    } else if (type < kFirstNonSliceType) {
      r.skip(1);  // whether the slice is its picture's first
      // whether the pictures before it are still shown, in a picture that starts a sequence
      if (type >= kFirstRandomAccessType && type <= kLastRandomAccessType) r.skip(1);
      const std::uint32_t pps = r.exp_golomb();
      if (!r.ok() || pps >= kPictureParameterSetIds || sps_of_pps[pps] == kNone) return false;
    }
  }
  return true;
}

}  // namespace

HevcAllowedParameterSets::HevcAllowedParameterSets(const std::vector<std::string>& sets) {
  for (const std::string& nal : sets) {
    if (sequence_parameter_set(nal)) digests_.push_back(digest_of(nal));
  }
  const std::lock_guard<std::mutex> lock(g_allowed_mutex);
  for (const std::string& d : digests_) ++allowed_sets()[d];
}

HevcAllowedParameterSets::HevcAllowedParameterSets(HevcAllowedParameterSets&& other) noexcept
    : digests_(std::move(other.digests_)) {
  other.digests_.clear();
}

HevcAllowedParameterSets& HevcAllowedParameterSets::operator=(HevcAllowedParameterSets&& other) noexcept {
  if (this != &other) {
    release();
    digests_ = std::move(other.digests_);
    other.digests_.clear();
  }
  return *this;
}

HevcAllowedParameterSets::~HevcAllowedParameterSets() { release(); }

void HevcAllowedParameterSets::release() {
  const std::lock_guard<std::mutex> lock(g_allowed_mutex);
  auto& sets = allowed_sets();
  for (const std::string& d : digests_) {
    const auto found = sets.find(d);
    if (found != sets.end() && --found->second == 0) sets.erase(found);
  }
  digests_.clear();
}

namespace {

heif_error ok() { return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"}; }

heif_error failure(heif_suberror_code code, const char* message) {
  return heif_error{heif_error_Decoder_plugin_error, code, message};
}

const char* plugin_name() { return "libavcodec HEVC decoder with worker threads"; }

int supports(heif_compression_format format) { return format == heif_compression_HEVC ? kPriority : 0; }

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
      HevcCodedSize coded;
      if (hevc_sps_picture_size(unit, coded)) {
        d->width = coded.width;
        d->height = coded.height;
      }
    }
    d->nals.emplace_back(unit);
    at += nal;
  }
  return ok();
}

// The layout of a decoded picture: its chroma subsampling and sample bits. False for a layout
// no HEVC picture of a HEIF file has (packed, big-endian, with alpha in the same picture).
bool layout_of(const AVFrame& frame, heif_chroma& chroma, int& bits, int& planes) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_ALPHA |
                                         AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BITSTREAM)) != 0) {
    return false;
  }
  bits = desc->comp[0].depth;
  if (bits <= 0 || bits > 16) return false;
  planes = desc->nb_components;
  if (planes == 1) {
    chroma = heif_chroma_monochrome;
    return true;
  }
  if (planes != 3 || (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0) return false;
  for (int c = 0; c < 3; ++c) {
    if (desc->comp[c].plane != c || desc->comp[c].depth != bits) return false;
  }
  if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1) {
    chroma = heif_chroma_420;
  } else if (desc->log2_chroma_w == 1 && desc->log2_chroma_h == 0) {
    chroma = heif_chroma_422;
  } else if (desc->log2_chroma_w == 0 && desc->log2_chroma_h == 0) {
    chroma = heif_chroma_444;
  } else {
    return false;
  }
  return true;
}

// One plane of a decoded picture within its conformance window.
struct Plane {
  const std::uint8_t* data = nullptr;
  std::ptrdiff_t stride = 0;
  int width = 0, height = 0;
};

// Plane `c` of `frame`, cut to the window the stream's sequence parameters give (the decoder
// leaves the cut to its caller: it would move the planes' starts only to aligned addresses).
Plane plane_of(const AVFrame& frame, int c, int sub_x, int sub_y, int bytes) {
  const int shift_x = c == 0 ? 0 : sub_x - 1;
  const int shift_y = c == 0 ? 0 : sub_y - 1;
  const int luma_w = frame.width - static_cast<int>(frame.crop_left + frame.crop_right);
  const int luma_h = frame.height - static_cast<int>(frame.crop_top + frame.crop_bottom);
  Plane p;
  p.stride = frame.linesize[c];
  p.width = (luma_w + (1 << shift_x) - 1) >> shift_x;
  p.height = (luma_h + (1 << shift_y) - 1) >> shift_y;
  p.data = frame.data[c] + static_cast<std::ptrdiff_t>(frame.crop_top >> shift_y) * p.stride +
           static_cast<std::ptrdiff_t>(frame.crop_left >> shift_x) * bytes;
  return p;
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Whether part of a colour picture was never decoded: its memory is cleared before the decoder
// writes to it (see cleared_frame_buffer), and a block whose luma and both chroma samples are
// all zero is no colour any encoder gives (it lies far outside what RGB can be converted to), so
// such a block holds no decoded data. Damaged data can end a slice early without the decoder
// reporting it: the rows after it are then not decoded at all.
bool has_undecoded_block(const Plane (&planes)[3], heif_chroma chroma, int bytes) {
  if (chroma == heif_chroma_monochrome) return false;
  const int sub_x = chroma == heif_chroma_444 ? 1 : 2;
  const int sub_y = chroma == heif_chroma_420 ? 2 : 1;
  constexpr int kBlock = 4;  // luma samples a side
  const int cw = kBlock / sub_x, ch = kBlock / sub_y;
  for (int by = 0; by + kBlock <= planes[0].height; by += kBlock) {
    for (int bx = 0; bx + kBlock <= planes[0].width; bx += kBlock) {
      bool zero = true;
      for (int y = 0; zero && y < kBlock; ++y) {
        zero = all_zero(planes[0].data + (by + y) * planes[0].stride + static_cast<std::ptrdiff_t>(bx) * bytes,
                        static_cast<std::size_t>(kBlock * bytes));
      }
      for (int c = 1; zero && c < 3; ++c) {
        for (int y = 0; zero && y < ch; ++y) {
          zero = all_zero(planes[c].data + (by / sub_y + y) * planes[c].stride + static_cast<std::ptrdiff_t>(bx / sub_x) * bytes,
                          static_cast<std::size_t>(cw * bytes));
        }
      }
      if (zero) return true;
    }
  }
  return false;
}

// The decoded planes copied into a picture of the HEIF library, with the colour description the
// stream gave (the library's own conversion to RGB reads it). `undecoded` tells whether part of
// the picture was never decoded.
heif_error to_heif_image(const AVFrame& frame, heif_image** out, bool& undecoded) {
  heif_chroma chroma{};
  int bits = 0, count = 0;
  if (!layout_of(frame, chroma, bits, count)) {
    return failure(heif_suberror_Unsupported_color_conversion, "unsupported chroma format");
  }
  const int bytes = (bits + 7) / 8;
  const int sub_x = chroma == heif_chroma_444 || chroma == heif_chroma_monochrome ? 1 : 2;
  const int sub_y = chroma == heif_chroma_420 ? 2 : 1;
  Plane planes[3];
  for (int c = 0; c < count; ++c) {
    planes[c] = plane_of(frame, c, sub_x, sub_y, bytes);
    if (planes[c].width <= 0 || planes[c].height <= 0 || planes[c].data == nullptr) {
      return failure(heif_suberror_Invalid_image_size, "the decoded picture has no plane");
    }
  }
  undecoded = count == 3 && has_undecoded_block(planes, chroma, bytes);
  const bool mono = chroma == heif_chroma_monochrome;
  heif_image* img = nullptr;
  heif_error err = heif_image_create(planes[0].width, planes[0].height, mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                     chroma, &img);
  if (err.code != heif_error_Ok) return err;
  const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  for (int c = 0; c < count; ++c) {
    err = heif_image_add_plane(img, channels[c], planes[c].width, planes[c].height, bits);
    if (err.code != heif_error_Ok) {
      heif_image_release(img);
      return failure(heif_suberror_Unspecified, "cannot make the decoded picture");
    }
    int dst_stride = 0;
    std::uint8_t* dst = heif_image_get_plane(img, channels[c], &dst_stride);
    const std::size_t row = static_cast<std::size_t>(planes[c].width) * static_cast<std::size_t>(bytes);
    for (int y = 0; y < planes[c].height; ++y) {
      std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dst_stride, planes[c].data + y * planes[c].stride, row);
    }
  }
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  if (nclx != nullptr) {
    // The decoder's colour codes are those of the stream (ITU-T H.273).
    heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(frame.color_primaries));
    heif_nclx_color_profile_set_transfer_characteristics(nclx, static_cast<std::uint16_t>(frame.color_trc));
    heif_nclx_color_profile_set_matrix_coefficients(nclx, static_cast<std::uint16_t>(frame.colorspace));
    nclx->full_range_flag = static_cast<std::uint8_t>(frame.color_range == AVCOL_RANGE_JPEG);
    heif_image_set_nclx_color_profile(img, nclx);
    heif_nclx_color_profile_free(nclx);
  }
  *out = img;
  return ok();
}

// The decoder's picture memory, cleared before the decoder writes to it: blocks that damaged data
// leaves undecoded then hold zeros, never what earlier decodes left in that memory.
int cleared_frame_buffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
  const int err = avcodec_default_get_buffer2(ctx, frame, flags);
  if (err < 0) return err;
  for (AVBufferRef* buf : frame->buf) {
    if (buf != nullptr) std::memset(buf->data, 0, buf->size);
  }
  return 0;
}

// Rejects whatever the decoder finds wrong with the data: a header it cannot read, coded data
// that ends early or runs past its slice, a value out of its range, a checksum of the stream that
// does not match the decoded samples.
constexpr int kErrorRecognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CAREFUL;

// A decoder of HEVC pictures on `threads` worker threads (rows of the picture at once), or on the
// calling thread alone when 0. It takes the NAL units as they come, each after its size in four
// bytes, as the HEIF file holds them.
using CodecContext = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;
CodecContext new_codec_context(int threads) {
  CodecContext ctx(nullptr, [](AVCodecContext* c) { avcodec_free_context(&c); });
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (codec == nullptr) return ctx;
  ctx.reset(avcodec_alloc_context3(codec));
  if (!ctx) return ctx;
  // A configuration record of no parameter sets (they come with the picture's NAL units) that
  // declares four-byte NAL unit sizes.
  constexpr int kRecord = 23;
  ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(kRecord + AV_INPUT_BUFFER_PADDING_SIZE));
  if (ctx->extradata == nullptr) {
    ctx.reset();
    return ctx;
  }
  ctx->extradata[0] = 1;      // its version
  ctx->extradata[21] = 0x03;  // four-byte sizes
  ctx->extradata_size = kRecord;
  ctx->err_recognition = kErrorRecognition;
  ctx->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  ctx->apply_cropping = 0;
  ctx->get_buffer2 = cleared_frame_buffer;
  ctx->thread_count = threads > 0 ? threads : 1;
  ctx->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) ctx.reset();
  return ctx;
}

// ---- the check of the coded data by libde265 ----
//
// libavcodec's decoder does not check how the coded data of a slice ends: a slice whose data is
// damaged decodes on as garbage to the picture's last block, and the decode "succeeds". libde265
// checks it (the slice must end exactly at its last block, each row of a wavefront picture with
// its end bit, each row where its entry point says), but its samples of damaged data come from
// memory it never filled (its per-picture block settings are not cleared), so only what it
// reports is taken, never its samples. It decodes without its in-loop filters, which add nothing
// to what it reports.

// Whether libde265 met damaged data on its way (a wrong entry point, a slice that runs past the
// picture's end or is cut short, a header it could not read...). That it found no rows to share
// among its threads, or a note it could not read before its parameters came, is no damage.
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

// Whether libde265 finds `nals` damaged, decoding with `threads` worker threads (none: on the
// calling thread).
bool libde265_finds_damage(const std::vector<std::string>& nals, int threads) {
  std::unique_ptr<de265_decoder_context, void (*)(de265_decoder_context*)> ctx(
      de265_new_decoder(), [](de265_decoder_context* c) { (void)de265_free_decoder(c); });
  if (!ctx) return true;
  de265_set_parameter_bool(ctx.get(), DE265_DECODER_PARAM_DISABLE_DEBLOCKING, 1);
  de265_set_parameter_bool(ctx.get(), DE265_DECODER_PARAM_DISABLE_SAO, 1);
  if (threads > 0) (void)de265_start_worker_threads(ctx.get(), threads);
  for (const std::string& nal : nals) {
    if (de265_push_NAL(ctx.get(), nal.data(), static_cast<int>(nal.size()), 0, nullptr) != DE265_OK) return true;
  }
  if (de265_flush_data(ctx.get()) != DE265_OK) return true;
  bool pictures = false;
  int more = 0;
  do {
    more = 0;
    if (de265_decode(ctx.get(), &more) != DE265_OK) break;
    if (de265_get_next_picture(ctx.get()) != nullptr) {
      pictures = true;
      de265_release_next_picture(ctx.get());
    }
  } while (more != 0);
  return !pictures || met_damage(ctx.get());
}

// ---- the decode ----

heif_error decode_with_libavcodec(const std::vector<std::string>& nals, int threads, heif_image** out, bool& damaged);

// Decodes `nals` with `threads` worker threads; the last picture the stream gives is the image.
// `damaged` tells whether the decoder met damage or left part of the picture undecoded.
heif_error decode_nals(const std::vector<std::string>& nals, int threads, heif_image** out, bool& damaged) {
  *out = nullptr;
  damaged = false;
  // libde265's check runs beside the decode on a thread of its own, each with half of the worker
  // threads (a grid's tile, decoded without them, is checked and decoded side by side too);
  // without a thread for it, before the decode.
  const int check_threads = threads / 2;
  bool check_found_damage = false;
  // Joined before its answer is read, and on any way out.
  std::jthread check;
  {
    try {
      check = std::jthread([&nals, &check_found_damage, check_threads] {
        check_found_damage = libde265_finds_damage(nals, check_threads >= 2 ? check_threads : 0);
      });
    } catch (const std::system_error&) {
    }
  }
  if (!check.joinable() && libde265_finds_damage(nals, threads)) {
    damaged = true;
    return failure(heif_suberror_Unspecified, "the HEVC data is damaged");
  }
  const heif_error err = decode_with_libavcodec(nals, check.joinable() ? threads - check_threads : threads, out, damaged);
  if (check.joinable()) check.join();
  damaged = damaged || check_found_damage;
  return err;
}

// Decodes `nals` with libavcodec on `threads` worker threads; the last picture the stream gives
// is the image. `damaged` tells whether the decoder met damage or left part of the picture
// undecoded.
heif_error decode_with_libavcodec(const std::vector<std::string>& nals, int threads, heif_image** out, bool& damaged) {
  *out = nullptr;
  damaged = false;
  CodecContext ctx = new_codec_context(threads);
  if (!ctx) return failure(heif_suberror_Unspecified, "cannot start the HEVC decoder");
  std::size_t size = 0;
  for (const std::string& nal : nals) size += 4 + nal.size();
  if (size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
    return failure(heif_suberror_Unspecified, "the HEVC data is too large");
  }
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!packet || !frame || av_new_packet(packet.get(), static_cast<int>(size)) < 0) {
    return failure(heif_suberror_Unspecified, "out of memory");
  }
  std::uint8_t* at = packet->data;
  for (const std::string& nal : nals) {
    const auto n = static_cast<std::uint32_t>(nal.size());
    at[0] = static_cast<std::uint8_t>(n >> 24);
    at[1] = static_cast<std::uint8_t>(n >> 16);
    at[2] = static_cast<std::uint8_t>(n >> 8);
    at[3] = static_cast<std::uint8_t>(n);
    std::memcpy(at + 4, nal.data(), nal.size());
    at += 4 + nal.size();
  }
  packet->flags |= AV_PKT_FLAG_KEY;
  if (avcodec_send_packet(ctx.get(), packet.get()) < 0 || avcodec_send_packet(ctx.get(), nullptr) < 0) {
    damaged = true;
    return failure(heif_suberror_Unspecified, "the HEVC data is damaged");
  }
  for (;;) {
    const int got = avcodec_receive_frame(ctx.get(), frame.get());
    if (got == AVERROR_EOF) break;
    if (got < 0) {
      damaged = true;
      break;
    }
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) damaged = true;
    if (*out != nullptr) heif_image_release(*out);
    *out = nullptr;
    bool undecoded = false;
    const heif_error err = to_heif_image(*frame, out, undecoded);
    av_frame_unref(frame.get());
    if (err.code != heif_error_Ok) return err;
    damaged = damaged || undecoded;
  }
  if (*out == nullptr) return failure(heif_suberror_Unspecified, "the HEVC data gave no picture");
  return ok();
}

// Decodes a large single picture with worker threads, anything else on the calling thread. A
// stream that met damage the decoder reports fails, strict decoding or not: what a decoder makes
// of damage is guesswork (samples predicted from blocks it never decoded, or none at all).
heif_error decode_image(void* raw, heif_image** out) {
  auto* d = static_cast<Decoder*>(raw);
  const std::vector<std::string> nals = std::move(d->nals);
  d->nals.clear();
  *out = nullptr;
  // A picture whose stream holds a sequence parameter set that its file's reader did not prove
  // against the picture's header would be decoded at whatever size that set gives.
  bool allowed = false;
  try {
    allowed = parameter_sets_allowed(nals);
  } catch (const std::exception&) {
  }
  if (!allowed) {
    return failure(heif_suberror_Unspecified,
                   "the HEVC data holds a sequence parameter set not proven against its picture's header");
  }
  if (!slices_refer_to_parameter_sets_in_force(nals)) {
    return failure(heif_suberror_Unspecified,
                   "the HEVC data has a slice whose picture parameter set is not in force (missing, or sent before "
                   "its sequence parameter set was sent again)");
  }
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
    // The decoder's notes on damaged data go nowhere: the decode fails and says so itself.
    av_log_set_level(AV_LOG_QUIET);
    return heif_register_decoder_plugin(&kPlugin).code == heif_error_Ok;
  }();
  return registered;
}

int hevc_decoder_threads_for(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  // Two sides of up to 2^32 each: their product is compared without forming it when it would
  // not fit.
  const bool large = width >= HEVC_THREADED_MIN_PIXELS || height >= HEVC_THREADED_MIN_PIXELS ||
                     width * height >= HEVC_THREADED_MIN_PIXELS;
  return large ? HEVC_DECODER_THREADS : 0;
}

std::uint64_t hevc_decoder_pictures() { return g_pictures.load(std::memory_order_relaxed); }
std::uint64_t hevc_decoder_threaded_pictures() { return g_threaded_pictures.load(std::memory_order_relaxed); }
int hevc_decoder_worker_threads_in_use() { return g_worker_threads.load(std::memory_order_relaxed); }
int hevc_decoder_worker_threads_peak() { return g_worker_threads_peak.load(std::memory_order_relaxed); }

}  // namespace kestrix
