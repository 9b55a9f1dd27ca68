#include "kestrix/picture/jpeg_zero_run.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
// libjpeg needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/picture/decode_budget.hpp"
#include "kestrix/picture/decoder_standins.hpp"
#include "kestrix/picture/jpeg_scan_watch.hpp"

namespace kestrix {

namespace {

struct ProbeErrors {
  jpeg_error_mgr pub{};
  std::jmp_buf leave;
  // The scan needed bits past the data it was given.
  bool ran_short = false;
  // The bytes passed over before the end marker once the scan was done (-1: none).
  long discarded_before_end = -1;
};

[[noreturn]] void probe_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ProbeErrors*>(cinfo->err)->leave, 1); }

void probe_emit(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* errors = reinterpret_cast<ProbeErrors*>(cinfo->err);
  const jpeg_error_mgr& err = *cinfo->err;
  if (err.msg_code == JWRN_HIT_MARKER) {
    errors->ran_short = true;
    std::longjmp(errors->leave, 1);
  }
  if (err.msg_code == JWRN_EXTRANEOUS_DATA && err.msg_parm.i[1] == 0xD9) errors->discarded_before_end = err.msg_parm.i[0];
}

// What one decode of the coefficients found.
struct Decode {
  enum class Result { whole, ran_short, failed } result = Result::failed;
  // A progressive file whose scans end before every bit of every coefficient was coded: the
  // decode refuses it whatever its zeros hold.
  bool coefficients_left_out = false;
  long discarded_before_end = -1;
  // The digest of the coefficients of the last scan's components (when asked for).
  std::string digest;
};

// The coefficients of the components of the scan read last: a change of that scan's last code
// shows there. An interleaved scan decodes every block of its MCUs, the edge's too; a scan of one
// component decodes the component's own blocks only.
std::string last_scan_digest(j_decompress_ptr cinfo, jvirt_barray_ptr* arrays) {
  crypto::Digest digest(crypto::DigestKind::Sha256);
  const bool interleaved = cinfo->comps_in_scan > 1;
  for (int s = 0; s < cinfo->comps_in_scan; ++s) {
    const jpeg_component_info* comp = cinfo->cur_comp_info[s];
    if (comp == nullptr) continue;
    JDIMENSION cols = comp->width_in_blocks;
    JDIMENSION rows = comp->height_in_blocks;
    if (interleaved) {
      const auto round_up = [](JDIMENSION n, int m) { return (n + static_cast<JDIMENSION>(m) - 1) / m * m; };
      cols = round_up(cols, comp->h_samp_factor);
      rows = round_up(rows, comp->v_samp_factor);
    }
    digest.update(&comp->component_index, sizeof comp->component_index);
    for (JDIMENSION r = 0; r < rows; ++r) {
      JBLOCKARRAY row = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                          arrays[comp->component_index], r, 1, FALSE);
      digest.update(row[0], static_cast<std::size_t>(cols) * sizeof(JBLOCK));
    }
  }
  return digest.hex();
}

// The bytes of the coefficient arrays of the frame whose header `cinfo` has read (each
// component's blocks, rounded up to whole MCUs).
std::size_t coefficient_bytes(j_decompress_ptr cinfo) {
  std::size_t bytes = 0;
  for (int c = 0; c < cinfo->num_components; ++c) {
    const jpeg_component_info& comp = cinfo->comp_info[c];
    const std::size_t cols = std::size_t{comp.width_in_blocks} + static_cast<std::size_t>(comp.h_samp_factor);
    const std::size_t rows = std::size_t{comp.height_in_blocks} + static_cast<std::size_t>(comp.v_samp_factor);
    bytes += cols * rows * sizeof(JBLOCK);
  }
  return bytes;
}

// The data a probe decodes: the codes before the zero run, `zeros` of its zero bytes (the last of
// them set to 1 when `mark_last`), then the end marker, served to libjpeg without a copy.
struct ProbeInput {
  jpeg_source_mgr pub{};
  std::string_view codes;
  std::uint64_t zeros_left = 0;
  bool mark_last = false;
  int stage = 0;
};

constexpr std::size_t kZeroChunk = 64 * 1024;
const JOCTET kZeroBytes[kZeroChunk] = {};
const JOCTET kMarkedByte[1] = {0x01};
const JOCTET kEndMarker[2] = {0xFF, 0xD9};

void probe_init(j_decompress_ptr) {}
void probe_term(j_decompress_ptr) {}

boolean probe_fill(j_decompress_ptr cinfo) {
  auto* in = reinterpret_cast<ProbeInput*>(cinfo->src);
  const auto serve = [in](const JOCTET* bytes, std::size_t n) {
    in->pub.next_input_byte = bytes;
    in->pub.bytes_in_buffer = n;
    return TRUE;
  };
  if (in->stage == 0) {
    in->stage = 1;
    if (!in->codes.empty()) return serve(reinterpret_cast<const JOCTET*>(in->codes.data()), in->codes.size());
  }
  if (in->stage == 1 && in->zeros_left > 0) {
    const std::uint64_t plain = in->zeros_left - (in->mark_last ? 1 : 0);
    if (plain == 0) {
      in->zeros_left = 0;
      return serve(kMarkedByte, 1);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(plain, kZeroChunk));
    in->zeros_left -= n;
    return serve(kZeroBytes, n);
  }
  // The end marker, and again after it for a decoder that reads on (as libjpeg's own sources do).
  in->stage = 2;
  return serve(kEndMarker, 2);
}

void probe_skip(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  auto left = static_cast<std::size_t>(count);
  while (left > src->bytes_in_buffer) {
    left -= src->bytes_in_buffer;
    (void)(*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += left;
  src->bytes_in_buffer -= left;
}

void use_probe_input(j_decompress_ptr cinfo, ProbeInput& in) {
  in.pub.init_source = probe_init;
  in.pub.fill_input_buffer = probe_fill;
  in.pub.skip_input_data = probe_skip;
  in.pub.resync_to_restart = jpeg_resync_to_restart;
  in.pub.term_source = probe_term;
  in.pub.bytes_in_buffer = 0;
  in.pub.next_input_byte = nullptr;
  cinfo->src = &in.pub;
}

// How a probe decodes: the coefficients of the whole picture, whose digest it gives; or its rows
// at an eighth of its size, only to tell whether its scans run short (libjpeg still reads every
// code of every block, but decodes a single scan as it reads it, without the coefficients of the
// whole picture).
enum class ProbeForm { coefficients, small_rows };

// Decodes `in` into `out`, holding the memory of its coefficients in `hold`. Both live outside
// the frame libjpeg's errors jump back to.
void decode_probe(ProbeInput& in, ProbeForm form, Decode& out, DecodeMemoryBudget::Hold& hold) {
  jpeg_decompress_struct cinfo{};
  ProbeErrors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = probe_exit;
  errors.pub.emit_message = probe_emit;
  if (setjmp(errors.leave) != 0) {
    out.result = errors.ran_short ? Decode::Result::ran_short : Decode::Result::failed;
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  jpeg_create_decompress(&cinfo);
  use_probe_input(&cinfo, in);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.arith_code) {
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  if (form == ProbeForm::coefficients || jpeg_has_multiple_scans(&cinfo)) {
    hold = picture_decode_budget().reserve(coefficient_bytes(&cinfo));
  }
  if (form == ProbeForm::coefficients) {
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    if (arrays != nullptr) {
      out.result = Decode::Result::whole;
      if (cinfo.progressive_mode && cinfo.coef_bits != nullptr) {
        for (int c = 0; c < cinfo.num_components; ++c) {
          for (int k = 0; k < DCTSIZE2; ++k) out.coefficients_left_out |= cinfo.coef_bits[c][k] != 0;
        }
      }
      // The arrays are in memory and each row asked for is within them: no error leaves from here.
      out.digest = last_scan_digest(&cinfo, arrays);
    }
  } else {
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.dct_method = JDCT_IFAST;
    if (jpeg_start_decompress(&cinfo)) {
      JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                  cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
      while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
      }
      if (cinfo.output_scanline >= cinfo.output_height) out.result = Decode::Result::whole;
    }
  }
  out.discarded_before_end = errors.discarded_before_end;
  jpeg_destroy_decompress(&cinfo);
}

// The codes before a zero run and the run's length, decoded with some of its zeros.
class ZeroRunProbe {
 public:
  ZeroRunProbe(std::string_view codes, std::uint64_t run) : codes_(codes), run_(run) {}

  Decode decode(std::uint64_t zeros, bool mark_last, bool want_digest) const {
    ProbeInput in;
    in.codes = codes_;
    in.zeros_left = std::min(zeros, run_);
    in.mark_last = mark_last && in.zeros_left > 0;
    Decode out;
    DecodeMemoryBudget::Hold hold;
    decode_probe(in, want_digest ? ProbeForm::coefficients : ProbeForm::small_rows, out, hold);
    return out;
  }

  bool whole(std::uint64_t zeros) const { return decode(zeros, false, false).result == Decode::Result::whole; }

 private:
  std::string_view codes_;
  std::uint64_t run_;
};

}  // namespace

std::optional<JpegZeroRunPlace> jpeg_zero_run_before_end(
    std::int64_t size, const std::function<std::size_t(std::int64_t, std::uint8_t*, std::size_t)>& read_back) {
  if (size < 4) return std::nullopt;
  std::uint8_t tail[2] = {};
  if (read_back(size - 2, tail, 2) != 2 || tail[0] != 0xFF || tail[1] != 0xD9) return std::nullopt;
  const std::optional<std::int64_t> zeros = jpeg_zeros_before(size - 2, read_back);
  if (!zeros) return std::nullopt;
  std::int64_t start = *zeros;
  // A zero after 0xFF stuffs a coded 0xFF byte: it belongs to the codes.
  std::uint8_t before = 0;
  if (start > 0 && start < size - 2) {
    if (read_back(start - 1, &before, 1) != 1) return std::nullopt;
    if (before == 0xFF) ++start;
  }
  const std::int64_t length = size - 2 - start;
  if (length < 2) return std::nullopt;
  return JpegZeroRunPlace{start, length};
}

JpegZeroRun check_jpeg_zero_run(std::string_view codes, std::uint64_t run) {
  if (run < 2) return JpegZeroRun::none;
  // The probes' reports are no part of the file's decode.
  const OutsideImageLibraryCaptures outside;
  const ZeroRunProbe probe(codes, run);
  // Whether the codes end on the last bit of the `zeros`-th zero byte: setting that bit changes
  // the decode. Null when the data as given does not decode whole, or leaves coefficients of a
  // progressive picture out (the decode's to judge).
  const auto ends_on_last_bit = [&probe](std::uint64_t zeros, Decode* plain_out) -> std::optional<bool> {
    const Decode plain = probe.decode(zeros, false, true);
    if (plain.result != Decode::Result::whole || plain.coefficients_left_out) return std::nullopt;
    const Decode marked = probe.decode(zeros, true, true);
    if (plain_out != nullptr) *plain_out = plain;
    return marked.result != Decode::Result::whole || marked.digest != plain.digest;
  };
  // A sound scan whose own codes end in the zeros, on the run's last bit (the common case of a
  // whole photo with such a run) is told by the first two decodes.
  Decode all;
  const std::optional<bool> at_run_end = ends_on_last_bit(run, &all);
  if (!at_run_end) return JpegZeroRun::none;
  if (*at_run_end) return JpegZeroRun::coded;
  // Padding after the codes: the scan needs none of the zeros.
  if (probe.whole(0)) return JpegZeroRun::coded;
  // The fewest zero bytes the scan needs: more than `short_of`, at most `enough`. The bytes
  // passed over before the marker with every zero given tell where to look first (the decoder
  // reads a few bytes ahead of its codes).
  std::uint64_t short_of = 0;
  std::uint64_t enough = run;
  if (all.discarded_before_end > 0 && static_cast<std::uint64_t>(all.discarded_before_end) < run) {
    const std::uint64_t read = run - static_cast<std::uint64_t>(all.discarded_before_end);
    if (probe.whole(read)) {
      enough = read;
      const std::uint64_t below = read > 16 ? read - 16 : 0;
      if (below > 0 && !probe.whole(below)) short_of = below;
    }
  }
  while (enough - short_of > 1) {
    const std::uint64_t mid = short_of + (enough - short_of) / 2;
    (probe.whole(mid) ? enough : short_of) = mid;
  }
  // The run's last bit was no code, so a scan that needs the whole run ended inside its last byte.
  if (enough == run) return JpegZeroRun::decoded_as_rows;
  const std::optional<bool> at_end = ends_on_last_bit(enough, nullptr);
  if (!at_end) return JpegZeroRun::none;
  return *at_end ? JpegZeroRun::coded : JpegZeroRun::decoded_as_rows;
}

}  // namespace kestrix
