#include "kestrix/picture/decoder_standins.hpp"

#include <dlfcn.h>
#include <glib.h>

#include <cstdio>
// libjpeg needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>
#include <libdeflate.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/picture/vips_bridge.hpp"

namespace kestrix {

// What the checks of one capture may inflate beyond twice the strips' own sizes: enough for any
// stream of a picture whose strips each code at most a strip's rows, and a bound for the rest.
constexpr std::uint64_t kStreamCheckSlack = 64ULL << 20;

// What the image library reported while one capture ran, from the capture's own thread and from
// the library's worker threads that thread set going. The library's workers append to it while
// the capturing thread waits on them, hence the lock.
struct ReportSink {
  std::mutex m;
  std::string text;
  // The first report of a decoder that went on without part of the picture's data (a JPEG scan
  // that ended early or held data it could not decode): the decode is a failure even when the
  // library itself gave pixels for it.
  std::optional<std::string> lost_data;
  // The zlib streams of TIFF strips and tiles checked so far in this capture (the SHA-256 of each
  // stream's bytes, and whether it decoded whole), so that strips sharing one stream check it
  // once; and what the checks may still inflate, one allowance for the whole capture (see
  // zlib_strip_sound below), under their own lock: the checks of one capture run one at a time.
  std::mutex check_m;
  std::unordered_map<std::string, bool> checked_streams;
  std::uint64_t check_allowance = kStreamCheckSlack;
};

namespace {

using SinkStack = std::vector<std::shared_ptr<ReportSink>>;

// The captures running on this thread, innermost last; on a worker thread of the library, those
// of the thread that set the worker going, for as long as it works for it. Every report goes to
// each of them, so that a capture reads what was reported since it began, however it nests.
thread_local SinkStack t_sinks;
// Whether the library's reports reach vips_verror below (tested once when the library starts).
std::atomic<bool> g_reports_reach_threads{false};
// Whether the libjpeg warnings of the library's decoders pass through this program (see
// jpeg_read_header below); tested when the library starts.
std::atomic<bool> g_jpeg_warnings_sorted{false};
// Whether libpng's and libtiff's warnings and libtiff's deflate decodes pass through this program.
std::atomic<bool> g_png_tiff_warnings_sorted{false};

void add_report(std::string_view text) {
  for (const auto& sink : t_sinks) {
    const std::lock_guard<std::mutex> lock(sink->m);
    sink->text.append(text);
    if (sink->text.empty() || sink->text.back() != '\n') sink->text.push_back('\n');
  }
}

void add_lost_data(const std::string& text) {
  for (const auto& sink : t_sinks) {
    const std::lock_guard<std::mutex> lock(sink->m);
    if (!sink->lost_data) sink->lost_data = text;
  }
}

std::string one_line(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// Runs with the reports of this thread going to `sinks` (those of the thread a worker works for).
class SinksInForce {
 public:
  explicit SinksInForce(const SinkStack& sinks) : saved_(std::move(t_sinks)) { t_sinks = sinks; }
  ~SinksInForce() { t_sinks = std::move(saved_); }
  SinksInForce(const SinksInForce&) = delete;
  SinksInForce& operator=(const SinksInForce&) = delete;

 private:
  SinkStack saved_;
};

// One run of the library's thread pool started inside a capture: the caller's functions and
// data, and the captures its workers report to.
struct PoolRelay {
  VipsThreadStartFn start;
  VipsThreadpoolAllocateFn allocate;
  VipsThreadpoolWorkFn work;
  VipsThreadpoolProgressFn progress;
  void* a;
  SinkStack sinks;
};

VipsThreadState* relay_start(VipsImage* im, void* a) {
  auto* relay = static_cast<PoolRelay*>(a);
  const SinksInForce in_force(relay->sinks);
  return relay->start(im, relay->a);
}

int relay_allocate(VipsThreadState* state, void* a, gboolean* stop) {
  auto* relay = static_cast<PoolRelay*>(a);
  const SinksInForce in_force(relay->sinks);
  return relay->allocate(state, relay->a, stop);
}

int relay_work(VipsThreadState* state, void* a) {
  auto* relay = static_cast<PoolRelay*>(a);
  const SinksInForce in_force(relay->sinks);
  return relay->work(state, relay->a);
}

int relay_progress(void* a) {
  auto* relay = static_cast<PoolRelay*>(a);
  return relay->progress != nullptr ? relay->progress(relay->a) : 0;
}

// The stand-ins below pass every call straight on, as if the library reached its own functions
// (a test seam: the start-up check then finds them unreached).
std::atomic<bool> g_stand_ins_bypassed{false};

bool stand_ins_in_force() { return !g_stand_ins_bypassed.load(std::memory_order_relaxed); }

// The stand-ins whose calls the start-up check proves by a decode through the library that makes
// them (a library that binds its own calls directly never reaches this program's).
enum class StandIn { jpeg_header, jpeg_rows, png_reader, png_option, tiff_warning, deflate, count };

std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(StandIn::count)> g_stand_in_calls{};

void note_stand_in_reached(StandIn which) {
  g_stand_in_calls[static_cast<std::size_t>(which)].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t stand_in_calls(StandIn which) {
  return g_stand_in_calls[static_cast<std::size_t>(which)].load(std::memory_order_relaxed);
}

// The functions that the objects of a decoding library (an error manager, a PNG reader) called
// before a stand-in of this program took their place, found by the object. Decoders of several
// threads add and remove theirs, hence the lock.
template <class Fn>
class NextFunctions {
 public:
  void put(const void* owner, Fn next) {
    const std::lock_guard<std::mutex> lock(m_);
    for (auto& [o, fn] : items_) {
      if (o == owner) {
        fn = next;
        return;
      }
    }
    items_.emplace_back(owner, next);
  }

  Fn find(const void* owner) const {
    const std::lock_guard<std::mutex> lock(m_);
    for (const auto& [o, fn] : items_) {
      if (o == owner) return fn;
    }
    return nullptr;
  }

  std::optional<Fn> take(const void* owner) {
    const std::lock_guard<std::mutex> lock(m_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->first == owner) {
        const Fn fn = it->second;
        items_.erase(it);
        return fn;
      }
    }
    return std::nullopt;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<const void*, Fn>> items_;
};

// libjpeg's warnings. The library's JPEG decoder lets every warning pass (it shows the first),
// and libjpeg carries on after one with invented data: zeros for a scan that ended before its
// last row ("premature end of data segment", "Premature end of JPEG file"), guesses after a bad
// code, rows from a scan that went out of step with its data. Those warnings end the decode here;
// the harmless ones (stray bytes between two markers before the first scan, a few bytes of
// padding after a scan, an unknown JFIF revision or Adobe transform, a damaged colour profile the
// pixels do not depend on) pass on to the library's own handling as before.
using JpegEmit = void (*)(j_common_ptr, int);

// The most bytes other than zeros an encoder leaves after the coded data of a scan, before the
// next marker: the padding some cameras write there (zero bytes after the last row are passed
// over before libjpeg counts, see skip_zero_padding). More is coded data the decoder never used:
// a scan that went out of step with its data (garbage inside it decodes as codes of other
// lengths) and gave its last rows from what it misread.
constexpr unsigned kScanPaddingBytes = 16;

bool jpeg_warning_loses_data(j_common_ptr cinfo) {
  const jpeg_error_mgr& err = *cinfo->err;
  switch (err.msg_code) {
    case JWRN_EXTRANEOUS_DATA: {
      // Bytes skipped before a restart marker are coded data the scan did not decode as coded.
      const int marker = err.msg_parm.i[1];
      if (marker >= 0xD0 && marker <= 0xD7) return true;
      // Between two markers before the first scan, stray bytes are harmless.
      if (cinfo->is_decompressor == 0) return false;
      const auto* d = reinterpret_cast<const jpeg_decompress_struct*>(cinfo);
      return d->input_scan_number > 0 && static_cast<unsigned>(err.msg_parm.i[0]) > kScanPaddingBytes;
    }
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
    case JWRN_TOO_MUCH_DATA:
    case JWRN_BOGUS_ICC: return false;
    default: return true;
  }
}

// Each error manager whose warnings pass through jpeg_emit below, with the function they went
// to before.
NextFunctions<JpegEmit> g_jpeg_emitters;

// libjpeg's own error exit, which ends the program: a user of libjpeg that keeps it has its
// warnings passed on untouched.
void (*jpeg_default_error_exit())(j_common_ptr) {
  static void (*const exit_fn)(j_common_ptr) = []() -> void (*)(j_common_ptr) {
    using StdError = jpeg_error_mgr* (*)(jpeg_error_mgr*);
    const auto std_error = reinterpret_cast<StdError>(::dlsym(RTLD_DEFAULT, "jpeg_std_error"));
    if (std_error == nullptr) return nullptr;
    jpeg_error_mgr probe{};
    std_error(&probe);
    return probe.error_exit;
  }();
  return exit_fn;
}

void jpeg_emit(j_common_ptr cinfo, int level) {
  jpeg_error_mgr* err = cinfo->err;
  const JpegEmit next = g_jpeg_emitters.find(err);
  // Only the decodes of a capture (a file's decode) end here; a load that asked the library for
  // leniency outside one keeps it.
  if (level < 0 && !t_sinks.empty() && jpeg_warning_loses_data(cinfo) && err->error_exit != jpeg_default_error_exit()) {
    char text[JMSG_LENGTH_MAX] = {};
    (*err->format_message)(cinfo, text);
    add_lost_data(std::string("VipsJpeg: ") + text);
    // The decoder's error exit reports the message and leaves the decode as a failure.
    (*err->error_exit)(cinfo);
  }
  if (next != nullptr) next(cinfo, level);
}

void jpeg_watch(j_decompress_ptr cinfo) {
  jpeg_error_mgr* err = cinfo->err;
  if (err == nullptr || err->emit_message == &jpeg_emit || err->emit_message == nullptr) return;
  g_jpeg_emitters.put(err, err->emit_message);
  err->emit_message = &jpeg_emit;
}

void jpeg_unwatch(j_common_ptr cinfo) {
  jpeg_error_mgr* err = cinfo->err;
  if (err == nullptr) return;
  if (const std::optional<JpegEmit> next = g_jpeg_emitters.take(err)) {
    if (err->emit_message == &jpeg_emit) err->emit_message = *next;
  }
}

// Passes over the zero bytes that follow the last row's coded data, up to the next byte that is
// not zero: padding that some cameras and tools leave before the end marker. The rows were all
// decoded from the data before them (a scan that ran short of data has warned by now), and the
// coder fills a scan's last byte with one bits, so such zeros carry nothing of the picture. Zeros
// that run to the end of the data never reach the decoder (its byte source holds them back, see
// jpeg_scan_watch.hpp): a scan cut short and zero-filled runs out of data instead of decoding
// the zeros as rows. What follows the zeros (a marker, or coded data the scan did not decode)
// libjpeg reads and reports as before.
void skip_zero_padding(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  using Complete = boolean (*)(j_decompress_ptr);
  static const auto complete = reinterpret_cast<Complete>(::dlsym(RTLD_DEFAULT, "jpeg_input_complete"));
  // Past the end marker (a decoder that read every scan before the first row) nothing is left.
  if (src == nullptr || cinfo->unread_marker != 0 || complete == nullptr || complete(cinfo)) return;
  for (;;) {
    while (src->bytes_in_buffer > 0 && *src->next_input_byte == 0) {
      ++src->next_input_byte;
      --src->bytes_in_buffer;
    }
    if (src->bytes_in_buffer > 0) return;
    if (src->fill_input_buffer == nullptr || !(*src->fill_input_buffer)(cinfo)) return;
  }
}

// Reads what follows the last row's coded data up to the end marker, as libjpeg's finish would
// (the library's decoder never asks for it): bytes the scan left undecoded show there, as stray
// bytes before the marker (see jpeg_warning_loses_data). Only for a decode whose warnings are
// sorted here, within a capture; a decoder that reads its scans into a buffer first has read to
// the end already.
void jpeg_read_to_end(j_decompress_ptr cinfo) {
  if (t_sinks.empty() || cinfo->err == nullptr || cinfo->err->emit_message != &jpeg_emit || cinfo->buffered_image) {
    return;
  }
  using Consume = int (*)(j_decompress_ptr);
  static const auto consume = reinterpret_cast<Consume>(::dlsym(RTLD_DEFAULT, "jpeg_consume_input"));
  if (consume == nullptr) return;
  skip_zero_padding(cinfo);
  // Each call reads one marker or one stretch of data; a sound file reaches its end marker at
  // once.
  for (int step = 0; step < 64; ++step) {
    const int r = consume(cinfo);
    if (r == JPEG_REACHED_EOI || r == JPEG_SUSPENDED) break;
  }
  // A progressive file's scans each add coefficients, or their lower bits; one that ends, marker
  // and all, before every bit of every coefficient of every component was coded gives a picture
  // of guessed detail (the decoder's record of each coefficient is its lowest bit coded so far,
  // or -1 for none).
  if (cinfo->progressive_mode && cinfo->coef_bits != nullptr) {
    for (int c = 0; c < cinfo->num_components; ++c) {
      for (int k = 0; k < DCTSIZE2; ++k) {
        if (cinfo->coef_bits[c][k] != 0) {
          cinfo->err->msg_code = JWRN_JPEG_EOF;
          add_lost_data("VipsJpeg: the progressive scans end before every coefficient is coded");
          (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
          return;
        }
      }
    }
  }
}

// Reads the rows of a reduced decode that its reader leaves unread, into a row of the decode's
// own, so that the blocks of its last rows are decoded too and the decode reads on to its end
// marker (see jpeg_read_to_end). The library's JPEG loader, shrinking while it decodes, gives a
// picture of the shrunk size rounded down: the last row libjpeg would give is never asked for
// when the height does not divide, and with it the last row of blocks is never decoded (a scan
// cut there passed as whole) and the data after the scan never read. Only for a decode whose
// warnings are sorted here, within a capture, once its reader has every row of the rounded-down
// size; `read` is libjpeg's own row reader.
void jpeg_read_rows_past_rounding(j_decompress_ptr cinfo, JDIMENSION (*read)(j_decompress_ptr, JSAMPARRAY, JDIMENSION)) {
  if (t_sinks.empty() || cinfo->err == nullptr || cinfo->err->emit_message != &jpeg_emit || cinfo->buffered_image ||
      cinfo->raw_data_out || cinfo->scale_num >= cinfo->scale_denom || cinfo->output_scanline >= cinfo->output_height) {
    return;
  }
  const auto rounded_down = static_cast<JDIMENSION>(static_cast<std::uint64_t>(cinfo->image_height) * cinfo->scale_num /
                                                    cinfo->scale_denom);
  if (cinfo->output_scanline != rounded_down) return;
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * static_cast<JDIMENSION>(cinfo->output_components), 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    if (read(cinfo, row, 1) == 0) return;
  }
}

// libpng's warnings. The library's PNG loader lets them pass (to its log) and turns off the
// check of the pixel data's zlib checksum: a stream damaged in a way the inflater cannot see (a
// changed literal) then gives wrong rows and a success. Within a capture the checksum is
// checked, and a warning about the image data while its rows are read (the chunk at hand is an
// IDAT) ends the decode as a failure: the stream's end does not decode or its checksum does not
// match, so the rows cannot be told to be the data's. The two reports of data left over after the
// last row pass (the rows all came from the data); so do warnings about other chunks (a damaged
// text chunk's checksum), which the pixels do not depend on.
NextFunctions<png_error_ptr> g_png_warners;

// The chunk type of image data, as png_get_io_chunk_type gives it.
constexpr png_uint_32 kPngIdat = 0x49444154;

bool png_warning_loses_data(std::string_view message) {
  return !message.ends_with("Extra compressed data") && !message.ends_with("Too much image data");
}

void png_warn(png_structp png, png_const_charp message) {
  const png_error_ptr next = g_png_warners.find(png);
  using ChunkType = png_uint_32 (*)(png_const_structrp);
  static const auto chunk_type = reinterpret_cast<ChunkType>(::dlsym(RTLD_DEFAULT, "png_get_io_chunk_type"));
  if (message != nullptr && !t_sinks.empty() && chunk_type != nullptr && chunk_type(png) == kPngIdat &&
      png_warning_loses_data(message)) {
    add_lost_data(std::string("vipspng: ") + message);
  }
  if (next != nullptr) next(png, message);
}

// libtiff's warnings. Its decoders warn where they drop or guess part of a strip's data (PackBits
// "Discarding N bytes to avoid buffer overrun", a fax line of the wrong length, a premature end of
// fax data) and carry on; the library's TIFF loader cannot fail on a warning. A warning made by a
// decoder while it decodes is a loss of data, except LZW's report of a strip that ends without its
// end code after every row was decoded. Warnings of the directory (a byte count recalculated, an
// odd tag) and of a decoder's set-up before a strip (JPEG's last strip that codes a whole strip's
// rows) pass: where the data then falls short, the decode itself fails.
bool tiff_warning_loses_data(const char* module, const char* fmt) {
  if (module == nullptr) return false;
  const std::string_view m(module);
  if (m.find("Decode") == std::string_view::npos || m.find("PreDecode") != std::string_view::npos) return false;
  return fmt == nullptr || std::string_view(fmt).find("not terminated with EOI code") == std::string_view::npos;
}

// What a check of a zlib stream found: the stream ends whole (its checksum matches), its data does
// not decode or ends early, or it goes on past what the check may inflate.
enum class StreamCheck { whole, broken, goes_on };

// Inflates the zlib stream `in` (the output is dropped as it comes), at most `limit` bytes of
// output; `inflated` tells how many it gave.
StreamCheck check_zlib_stream(const void* in, std::size_t size, std::uint64_t limit, std::uint64_t& inflated) {
  inflated = 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return StreamCheck::broken;
  std::vector<unsigned char> out(64 * 1024);
  z.next_in = static_cast<Bytef*>(const_cast<void*>(in));
  int r = Z_OK;
  std::size_t left = size;
  while (r == Z_OK) {
    if (inflated >= limit) {
      inflateEnd(&z);
      return StreamCheck::goes_on;
    }
    if (z.avail_in == 0 && left > 0) {
      const auto step = static_cast<uInt>(std::min<std::size_t>(left, 1U << 30));
      z.avail_in = step;
      left -= step;
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out.size(), limit - inflated));
    r = inflate(&z, Z_NO_FLUSH);
    inflated += static_cast<std::uint64_t>(z.next_out - out.data());
    // No progress: out of input before the stream's end, unless more is left to hand over.
    if (r == Z_BUF_ERROR && z.avail_in == 0 && left > 0) r = Z_OK;
    if (r == Z_BUF_ERROR && z.avail_out == 0) r = Z_OK;
  }
  inflateEnd(&z);
  return r == Z_STREAM_END ? StreamCheck::whole : StreamCheck::broken;
}

// Bytes inflated by the checks of the process since it started.
std::atomic<std::uint64_t> g_stream_check_bytes{0};

// Whether the zlib stream `in` of a strip or tile of `strip_bytes` decodes whole, checked once a
// capture for each stream (TIFF strips may all point at one), the checks of one capture inflating
// at most twice the bytes of its strips and kStreamCheckSlack: a stream that goes on past that
// holds more data than its strip, which libtiff takes from its start as it does for a last strip
// that codes a whole strip's rows.
bool zlib_strip_sound(const void* in, std::size_t size, std::size_t strip_bytes) {
  if (t_sinks.empty()) return true;
  const std::shared_ptr<ReportSink>& sink = t_sinks.back();
  std::string digest;
  try {
    crypto::Digest sha(crypto::DigestKind::Sha256);
    sha.update(in, size);
    digest = sha.hex();
  } catch (const std::exception&) {
    return false;  // called from the decoder's C code: a stream that cannot be told is not sound
  }
  // One check at a time, so that what each may inflate (and so its verdict) does not depend on
  // another thread's check running beside it.
  const std::lock_guard<std::mutex> lock(sink->check_m);
  sink->check_allowance += 2 * static_cast<std::uint64_t>(strip_bytes);
  if (const auto seen = sink->checked_streams.find(digest); seen != sink->checked_streams.end()) return seen->second;
  std::uint64_t inflated = 0;
  const StreamCheck found = check_zlib_stream(in, size, sink->check_allowance, inflated);
  g_stream_check_bytes.fetch_add(inflated, std::memory_order_relaxed);
  sink->check_allowance -= std::min(sink->check_allowance, inflated);
  const bool sound = found != StreamCheck::broken;
  sink->checked_streams.emplace(std::move(digest), sound);
  return sound;
}

// A one-pixel grey TIFF without the byte count of its strip: libtiff warns as it reads the
// directory ("missing required StripByteCounts field, calculating from imagelength").
std::string tiff_with_warning() {
  std::string t("II*\0", 4);
  const auto u16 = [&t](unsigned v) {
    t.push_back(static_cast<char>(v & 0xFF));
    t.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  u32(8);
  constexpr unsigned kEntries = 8;
  const std::uint32_t pixel_at = 8 + 2 + 12 * kEntries + 4;
  u16(kEntries);
  const auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    if (type == 3) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  entry(256, 3, 1);         // width
  entry(257, 3, 1);         // height
  entry(258, 3, 8);         // bits per sample
  entry(259, 3, 1);         // no compression
  entry(262, 3, 1);         // black is zero
  entry(273, 4, pixel_at);  // the strip's offset
  entry(277, 3, 1);         // samples per pixel
  entry(278, 3, 1);         // rows per strip
  u32(0);
  t.push_back('\x80');
  return t;
}

template <class Fn>
Fn next_definition(const char* name, Fn self) {
  const Fn found = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
  return found == self ? nullptr : found;
}

}  // namespace

}  // namespace kestrix

// Every report of the image library passes through this function (vips_error and
// vips_error_system make theirs with it). The program's own definition stands in front of the
// library's: it keeps the text for the captures running on the reporting thread, then hands the
// report on to the library's own, which adds it to the shared buffer as always.
extern "C" void vips_verror(const char* domain, const char* fmt, va_list ap) {
  using Next = void (*)(const char*, const char*, va_list);
  // The library's own definition, never this one again (which would recurse).
  static const Next next = kestrix::next_definition<Next>("vips_verror", &vips_verror);
  if (!kestrix::t_sinks.empty() && fmt != nullptr && kestrix::stand_ins_in_force()) {
    va_list copy;
    va_copy(copy, ap);
    char* text = g_strdup_vprintf(fmt, copy);
    va_end(copy);
    std::string report;
    if (domain != nullptr) report.append(domain).append(": ");
    if (text != nullptr) report.append(text);
    g_free(text);
    kestrix::add_report(report);
  }
  if (next != nullptr) next(domain, fmt, ap);
}

// The library's thread pool, which its sinks run their work on (a loader that decodes the whole
// picture before its first row comes out, such as WebP's, decodes there). Within a capture the
// workers report to the captures of the thread that runs the pool.
extern "C" int vips_threadpool_run(VipsImage* im, VipsThreadStartFn start, VipsThreadpoolAllocateFn allocate,
                                   VipsThreadpoolWorkFn work, VipsThreadpoolProgressFn progress, void* a) {
  using Next = int (*)(VipsImage*, VipsThreadStartFn, VipsThreadpoolAllocateFn, VipsThreadpoolWorkFn,
                       VipsThreadpoolProgressFn, void*);
  static const Next next = kestrix::next_definition<Next>("vips_threadpool_run", &vips_threadpool_run);
  if (next == nullptr) return -1;
  if (kestrix::t_sinks.empty() || !kestrix::stand_ins_in_force()) return next(im, start, allocate, work, progress, a);
  kestrix::PoolRelay relay{start, allocate, work, progress, a, kestrix::t_sinks};
  return next(im, &kestrix::relay_start, &kestrix::relay_allocate, &kestrix::relay_work,
              progress != nullptr ? &kestrix::relay_progress : nullptr, &relay);
}

// libjpeg's header read, which every JPEG decode in the program makes once its error manager is
// in place (the library's loaders, libtiff's for JPEG-coded TIFF, and the decode in strips of
// jpeg_strips.cpp): the decode's warnings are sorted from here on (see jpeg_emit).
extern "C" int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) {
  using Next = int (*)(j_decompress_ptr, boolean);
  static const Next next = kestrix::next_definition<Next>("jpeg_read_header", &jpeg_read_header);
  if (next == nullptr) return JPEG_SUSPENDED;
  if (kestrix::stand_ins_in_force()) {
    kestrix::note_stand_in_reached(kestrix::StandIn::jpeg_header);
    kestrix::jpeg_watch(cinfo);
  }
  return next(cinfo, require_image);
}

// libjpeg's row reader: once the last row is out (the last of the rounded-down size of a reduced
// decode, whose rows past it are read here), the decode reads on to its end marker.
extern "C" JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines) {
  using Next = JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION);
  static const Next next = kestrix::next_definition<Next>("jpeg_read_scanlines", &jpeg_read_scanlines);
  if (next == nullptr) return 0;
  if (kestrix::stand_ins_in_force()) kestrix::note_stand_in_reached(kestrix::StandIn::jpeg_rows);
  const JDIMENSION rows = next(cinfo, scanlines, max_lines);
  if (rows > 0) kestrix::jpeg_read_rows_past_rounding(cinfo, next);
  if (rows > 0 && cinfo->output_scanline >= cinfo->output_height) kestrix::jpeg_read_to_end(cinfo);
  return rows;
}

extern "C" void jpeg_destroy_decompress(j_decompress_ptr cinfo) {
  using Next = void (*)(j_decompress_ptr);
  static const Next next = kestrix::next_definition<Next>("jpeg_destroy_decompress", &jpeg_destroy_decompress);
  kestrix::jpeg_unwatch(reinterpret_cast<j_common_ptr>(cinfo));
  if (next != nullptr) next(cinfo);
}

extern "C" void jpeg_destroy(j_common_ptr cinfo) {
  using Next = void (*)(j_common_ptr);
  static const Next next = kestrix::next_definition<Next>("jpeg_destroy", &jpeg_destroy);
  kestrix::jpeg_unwatch(cinfo);
  if (next != nullptr) next(cinfo);
}

// libpng's reader, which the library's PNG loader makes for each decode: within a capture its
// warnings pass through png_warn first.
extern "C" png_structp png_create_read_struct(png_const_charp user_png_ver, png_voidp error_ptr,
                                              png_error_ptr error_fn, png_error_ptr warn_fn) {
  using Next = png_structp (*)(png_const_charp, png_voidp, png_error_ptr, png_error_ptr);
  static const Next next = kestrix::next_definition<Next>("png_create_read_struct", &png_create_read_struct);
  if (next == nullptr) return nullptr;
  if (kestrix::stand_ins_in_force()) kestrix::note_stand_in_reached(kestrix::StandIn::png_reader);
  if (warn_fn == nullptr || kestrix::t_sinks.empty() || !kestrix::stand_ins_in_force()) {
    return next(user_png_ver, error_ptr, error_fn, warn_fn);
  }
  png_structp png = next(user_png_ver, error_ptr, error_fn, &kestrix::png_warn);
  if (png != nullptr) kestrix::g_png_warners.put(png, warn_fn);
  return png;
}

extern "C" void png_destroy_read_struct(png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr) {
  using Next = void (*)(png_structpp, png_infopp, png_infopp);
  static const Next next = kestrix::next_definition<Next>("png_destroy_read_struct", &png_destroy_read_struct);
  if (png_ptr_ptr != nullptr && *png_ptr_ptr != nullptr) (void)kestrix::g_png_warners.take(*png_ptr_ptr);
  if (next != nullptr) next(png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr);
}

// The loader asks libpng to skip the zlib checksum of the pixel data; within a capture it stays on.
extern "C" int png_set_option(png_structrp png_ptr, int option, int onoff) {
  using Next = int (*)(png_structrp, int, int);
  static const Next next = kestrix::next_definition<Next>("png_set_option", &png_set_option);
  if (next == nullptr) return PNG_OPTION_INVALID;
  if (kestrix::stand_ins_in_force()) kestrix::note_stand_in_reached(kestrix::StandIn::png_option);
  // libpng reads `onoff` as a truth value (zero turns the option off).
  if (option == PNG_IGNORE_ADLER32 && onoff != 0 && !kestrix::t_sinks.empty() && kestrix::stand_ins_in_force()) {
    onoff = 0;
  }
  return next(png_ptr, option, onoff);
}

// libtiff's warnings, made by its decoders and its directory reader alike (see
// tiff_warning_loses_data).
extern "C" void TIFFWarningExtR(TIFF* tif, const char* module, const char* fmt, ...) {
  using Next = void (*)(TIFF*, const char*, const char*, ...);
  static const Next next = kestrix::next_definition<Next>("TIFFWarningExtR", &TIFFWarningExtR);
  char text[1024] = {};
  if (fmt != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
  }
  if (kestrix::stand_ins_in_force()) kestrix::note_stand_in_reached(kestrix::StandIn::tiff_warning);
  if (!kestrix::t_sinks.empty() && kestrix::stand_ins_in_force() && kestrix::tiff_warning_loses_data(module, fmt)) {
    kestrix::add_lost_data(std::string("tiff2vips: ") + (module != nullptr ? module : "") + ": " + text);
  }
  if (next != nullptr) next(tif, module, "%s", text);
}

// libtiff decodes a whole deflate strip or tile with libdeflate, and takes a stream that gives
// more than the strip holds as a success without reading it to its end (for files whose last
// strip codes a full strip's rows): a stream damaged past the strip's rows (zeros, changed bytes,
// garbage decoded as codes) then passes unchecked. Within a capture such a stream must still
// decode whole, checksum and all, as far as the capture's checks may inflate (see
// zlib_strip_sound); otherwise the decode fails as for data that does not decode.
extern "C" libdeflate_result libdeflate_zlib_decompress(libdeflate_decompressor* decompressor, const void* in,
                                                        std::size_t in_nbytes, void* out, std::size_t out_nbytes_avail,
                                                        std::size_t* actual_out_nbytes_ret) {
  using Next = libdeflate_result (*)(libdeflate_decompressor*, const void*, std::size_t, void*, std::size_t,
                                     std::size_t*);
  static const Next next = kestrix::next_definition<Next>("libdeflate_zlib_decompress", &libdeflate_zlib_decompress);
  if (next == nullptr) return LIBDEFLATE_BAD_DATA;
  const libdeflate_result r = next(decompressor, in, in_nbytes, out, out_nbytes_avail, actual_out_nbytes_ret);
  if (kestrix::stand_ins_in_force()) kestrix::note_stand_in_reached(kestrix::StandIn::deflate);
  if (r != LIBDEFLATE_INSUFFICIENT_SPACE || actual_out_nbytes_ret != nullptr || kestrix::t_sinks.empty() ||
      !kestrix::stand_ins_in_force() || kestrix::zlib_strip_sound(in, in_nbytes, out_nbytes_avail)) {
    return r;
  }
  kestrix::add_lost_data("tiff2vips: the deflate data of a strip or tile does not decode whole");
  return LIBDEFLATE_BAD_DATA;
}

namespace kestrix {

bool start_image_library_reports() {
  // A report made through the library's own entry point must come back on this thread.
  bool reached = false;
  {
    const ImageLibraryErrorCapture capture;
    vips_error("kestrix", "%s", "report test");
    reached = capture.reports().find("kestrix: report test") != std::string::npos;
  }
  vips_error_clear();
  g_reports_reach_threads = reached;
  // The library's decoders reach libjpeg's, libpng's and libtiff's functions through this
  // program's: each stand-in is proven by a decode that must make its call.
  g_jpeg_warnings_sorted = false;
  g_png_tiff_warnings_sorted = false;
  if (!stand_ins_in_force()) return reached;
  const auto decodes_through = [](const std::string& bytes, std::initializer_list<StandIn> stand_ins) {
    std::vector<std::uint64_t> before;
    for (const StandIn s : stand_ins) before.push_back(stand_in_calls(s));
    try {
      const ImageLibraryErrorCapture capture;
      vips::VImage im = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
      (void)raster_from_vips(im);
    } catch (const std::exception&) {
      return false;
    }
    vips_error_clear();
    std::size_t i = 0;
    for (const StandIn s : stand_ins) {
      if (stand_in_calls(s) == before[i++]) return false;
    }
    return true;
  };
  std::string jpeg, png, deflate_tiff;
  try {
    const vips::VImage probe = (vips::VImage::black(16, 16, vips::VImage::option()->set("bands", 3)) + 100)
                                   .cast(VIPS_FORMAT_UCHAR)
                                   .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const auto encode = [&probe](const char* suffix) {
      void* buf = nullptr;
      std::size_t len = 0;
      probe.write_to_buffer(suffix, &buf, &len);
      std::string out(static_cast<const char*>(buf), len);
      g_free(buf);
      return out;
    };
    jpeg = encode(".jpg");
    png = encode(".png");
    deflate_tiff = encode(".tif[compression=deflate]");
  } catch (const std::exception&) {
    vips_error_clear();
    return reached;
  }
  g_jpeg_warnings_sorted = decodes_through(jpeg, {StandIn::jpeg_header, StandIn::jpeg_rows});
  g_png_tiff_warnings_sorted = decodes_through(png, {StandIn::png_reader, StandIn::png_option}) &&
                               decodes_through(deflate_tiff, {StandIn::deflate}) &&
                               decodes_through(tiff_with_warning(), {StandIn::tiff_warning});
  return reached;
}

bool image_library_png_tiff_warnings_sorted() { return g_png_tiff_warnings_sorted.load(); }

bool bypass_image_library_stand_ins_for_testing(bool bypass) {
  g_stand_ins_bypassed = bypass;
  return start_image_library_reports();
}

bool image_library_jpeg_warnings_sorted() { return g_jpeg_warnings_sorted.load(); }

std::uint64_t image_library_stream_check_bytes() { return g_stream_check_bytes.load(std::memory_order_relaxed); }

void note_jpeg_scans_missing() { add_lost_data("VipsJpeg: Premature end of JPEG file before the scans of every component"); }

void note_image_library_log(const char* message) {
  // The JPEG loader follows its count of warnings ("read gave N warnings") with the whole shared
  // buffer, which holds what other decodes reported: neither says anything of this decode.
  thread_local bool skip_buffer = false;
  if (message == nullptr || t_sinks.empty()) return;
  const std::string_view text(message);
  if (skip_buffer) {
    skip_buffer = false;
    return;
  }
  if (text.starts_with("read gave ")) {
    skip_buffer = true;
    return;
  }
  add_report(text);
}

ImageLibraryErrorCapture::ImageLibraryErrorCapture() : sink_(std::make_shared<ReportSink>()) {
  t_sinks.push_back(sink_);
}

ImageLibraryErrorCapture::~ImageLibraryErrorCapture() {
  if (!t_sinks.empty()) t_sinks.pop_back();
  // The shared buffer never empties itself; what this decode left there is of no use to anyone.
  if (t_sinks.empty()) vips_error_clear();
}

OutsideImageLibraryCaptures::OutsideImageLibraryCaptures() : saved_(std::move(t_sinks)) { t_sinks.clear(); }

OutsideImageLibraryCaptures::~OutsideImageLibraryCaptures() { t_sinks = std::move(saved_); }

std::string ImageLibraryErrorCapture::reports() const {
  const std::lock_guard<std::mutex> lock(sink_->m);
  return sink_->text;
}

std::optional<std::string> ImageLibraryErrorCapture::lost_data() const {
  const std::lock_guard<std::mutex> lock(sink_->m);
  return sink_->lost_data;
}

std::string image_library_message(const vips::VError& e) {
  if (t_sinks.empty()) {
    std::string s = one_line(e.what());
    vips_error_clear();
    return s;
  }
  std::string s;
  // Without the reports of this thread the shared buffer holds what any decode of any thread
  // reported: it names no fault of this one.
  if (g_reports_reach_threads.load()) {
    const std::lock_guard<std::mutex> lock(t_sinks.back()->m);
    s = one_line(t_sinks.back()->text);
  }
  vips_error_clear();
  // A failure of the library's C++ layer itself (an unknown option) reports nothing.
  if (s.empty()) s = "the image library gave no reason";
  return s;
}

void discard_image_library_errors() {
  if (!t_sinks.empty()) {
    std::size_t n = 0;
    {
      const std::lock_guard<std::mutex> lock(t_sinks.back()->m);
      n = t_sinks.back()->text.size();
    }
    // What the innermost capture holds was added to every capture around it as well.
    for (const auto& sink : t_sinks) {
      const std::lock_guard<std::mutex> lock(sink->m);
      sink->text.resize(sink->text.size() - std::min(n, sink->text.size()));
    }
  }
  vips_error_clear();
}

void throw_image_library_error(const vips::VError& e) { throw KestrixError(image_library_message(e)); }

}  // namespace kestrix
