/*
 * Turns the sound of a media file into a vector of numbers and compares two such vectors.
 * calc_audio_acoustic_vector first tries the fpcalc fingerprint, whose words become 32 bit shares;
 * when that gives nothing, it has ffmpeg decode 8 kHz mono samples and derives loudness and
 * sign-change rates from them. The two kinds of vector differ in length, so cosine_similarity
 * gives 0.0 when one is compared with the other. The functions share no state of their own, and
 * failures in the tools end as nullopt, mostly with a line of warning.
 */
#include "kestrix/media_cinema_audio/probe/acoustic_vector.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "kestrix/text/text_case.hpp"
#include "kestrix/constants_i18n/tools.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/external_tools.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/probe/audio_probe.hpp"
#include "kestrix/media_cinema_audio/probe/media_tools.hpp"
#include "kestrix/media_cinema_audio/probe/probe_values.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix {

namespace {

// The lines of a text, split at every line boundary of str.splitlines (LF, CR, CR LF, VT, FF,
// FS, GS, RS, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR).
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. A boundary at the very end adds no empty
  // line, but one in the middle does: "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t boundary = 0;
    if (c == '\n' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e) {
      boundary = 1;
    } else if (c == '\r') {
      // CR LF has to count as one boundary of two bytes, or each such line end would add an empty
      // line.
      boundary = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      boundary = 2;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      boundary = 3;
    }
    if (boundary == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += boundary;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Reads a field that passed the digit test as a signed whole number, modulo 2^32. One optional
// minus sign; every other character a decimal digit of any script.
std::uint32_t field_word(std::string_view field) {
  // Stricter than the digit test before it, which drops every leading minus sign: "--5" passes
  // there, but here the second '-' is no digit and throws. "-1" gives 4294967295, and "4294967296"
  // wraps to 0.
  std::string_view body = unicode_strip(field);
  bool negative = false;
  if (!body.empty() && body.front() == '-') {
    negative = true;
    body.remove_prefix(1);
  }
  if (body.empty()) throw InvalidArgumentError("invalid literal for int() with base 10: '" + std::string(field) + "'");
  std::uint32_t value = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(body.data());
  const auto n = static_cast<int32_t>(body.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    // Reads one character and moves `i` past it; ill-formed bytes come out as U+FFFD, which is no
    // digit and so throws.
    U8_NEXT_OR_FFFD(s, i, n, c);
    if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER) {
      throw InvalidArgumentError("invalid literal for int() with base 10: '" + std::string(field) + "'");
    }
    value = value * 10u + static_cast<std::uint32_t>(u_charDigitValue(c));  // wraps modulo 2^32
  }
  return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

std::string decimal(int value) { return std::to_string(value); }

// Reads 8 kHz mono samples with ffmpeg; the bytes of standard output, whatever the exit status.
std::string read_pcm(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // The exit status is not looked at, so callers have to judge the result by its number of bytes.
  return run_media_tool(argv, ToolStderr::null_device, timeout).out;
}

}  // namespace

// Only the first line that starts with "FINGERPRINT=" is read, and no such line gives an empty
// list. Fields that are not numbers are passed over: "1,,x,-2" gives 1 and 4294967294.
std::vector<std::uint32_t> parse_fpcalc_words(std::string_view output) {
  std::vector<std::uint32_t> words;
  for (std::string_view line : split_lines(output)) {
    if (line.substr(0, 12) != "FINGERPRINT=") continue;
    std::string_view rest = line.substr(line.find('=') + 1);
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view field = rest.substr(0, comma);
      std::string_view digits = unicode_strip(field);
      while (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
      if (!digits.empty() && text_is_digit(digits)) words.push_back(field_word(field));
      // Without a comma the field was the whole rest, so the loop ends after it has been handled.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return words;
  }
  return words;
}

// Each element is the share of words with that bit set, minus 0.5, scaled so that the vector has
// length 1. For the words 1 and 3, bit 0 gives 0.5, bit 1 gives 0 and the other thirty give -0.5;
// the length is the root of 7.75, about 2.784, so bit 0 ends as about 0.18.
std::optional<AcousticVector> fingerprint_bit_vector(const std::vector<std::uint32_t>& words) {
  if (words.empty()) return std::nullopt;
  std::array<std::size_t, 32> counts{};
  for (std::uint32_t w : words) {
    for (int b = 0; b < 32; ++b) counts[static_cast<std::size_t>(b)] += (w >> b) & 1u;
  }
  AcousticVector v(32);
  double sum_sq = 0.0;
  for (std::size_t b = 0; b < 32; ++b) {
    v[b] = static_cast<double>(counts[b]) / static_cast<double>(words.size()) - 0.5;
    sum_sq += v[b] * v[b];
  }
  const double norm = std::sqrt(sum_sq);
  // When every bit is set in half of the words, as with 0 and 4294967295, all elements are 0 and
  // there is no direction to scale.
  if (!(norm > 1e-06)) return std::nullopt;
  for (double& x : v) x /= norm;
  return v;
}

std::optional<AcousticVector> _extract_chromaprint_vector(const std::string& filepath, int duration_cap) {
  const std::string& fpcalc = FPCALC_BIN();
  if (fpcalc.empty()) return std::nullopt;
  std::error_code ec;
  // A path that cannot be examined counts as a missing tool, and the caller goes on to the ffmpeg
  // way.
  if (!std::filesystem::exists(win_extended_path(fpcalc), ec) || ec) return std::nullopt;
  // fpcalc takes no input options: it reads only what the probe, with them, read as one media
  // file (its record comes from the probes' cache when the file was probed already). The probe's
  // own line of a failure is its caller's to write.
  const AudioProbeInfo probed = probe_audio_quietly(filepath).info;
  if (probed.probe_error || probed.corrupt_probe) return std::nullopt;
  try {
    const std::vector<std::string> argv = {fpcalc, "-raw", "-length", decimal(duration_cap), win_external_bin_path(filepath)};
    const MediaToolResult run = run_media_tool(argv, ToolStderr::null_device, FPCALC_TIMEOUT);
    if (!run.status.success() || run.out.empty()) return std::nullopt;
    const std::vector<std::uint32_t> words = parse_fpcalc_words(utf8_replacing(run.out));
    // Too few words would make the bit shares rough, so a short fingerprint is treated as none.
    if (words.size() < MIN_FINGERPRINT_WORDS) return std::nullopt;
    return fingerprint_bit_vector(words);
  } catch (const std::exception& e) {
    // A time-out or an operating-system error falls back to the envelope silently.
    if (media_failure_kind(e) == MediaFailureKind::other) {
      write_media_line("[FPCALC WARNING] ", media_line_name(filepath), media_error_text(e));
    }
  } catch (...) {
    write_media_line("[FPCALC WARNING] ", media_line_name(filepath), "unknown error");
  }
  return std::nullopt;
}

// Three windows of ten seconds, starting near 15, 45 and 75 percent. For 100 seconds they start at
// 15, 45 and 75. For 20 seconds the starts are 3, 13 and 10: the last is held back to end with the
// file, and so overlaps the others. asetpts makes each piece start at time zero, as concat
// expects.
std::string acoustic_window_filter(double duration) {
  const double t1 = std::max(0.0, 0.15 * duration);
  const double t2 = std::max(t1 + 10.0, 0.45 * duration);
  const double t3 = std::min(std::max(0.0, duration - 10.0), std::max(t2 + 10.0, 0.75 * duration));
  return "[0:a]atrim=start=" + two_decimals(t1) + ":duration=10,asetpts=PTS-STARTPTS[a1];[0:a]atrim=start=" +
         two_decimals(t2) + ":duration=10,asetpts=PTS-STARTPTS[a2];[0:a]atrim=start=" + two_decimals(t3) +
         ":duration=10,asetpts=PTS-STARTPTS[a3];[a1][a2][a3]concat=n=3:v=0:a=1[out]";
}

// The vector holds 3 * bins elements: first the loudness of all bins, then their zero-crossing
// rates, then their rates of turning. Throws for bins below 1; silence or no samples gives
// nullopt.
std::optional<AcousticVector> acoustic_envelope(std::string_view pcm, int bins) {
  if (bins < 1) throw InvalidArgumentError("bins must be at least 1, got " + std::to_string(bins));
  // An odd last byte is half a sample and is dropped.
  const std::size_t count = pcm.size() / 2;
  std::vector<std::int32_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto lo = static_cast<std::uint8_t>(pcm[2 * i]);
    const auto hi = static_cast<std::uint8_t>(pcm[2 * i + 1]);
    // The low byte comes first, and the cast to a signed 16-bit type restores the sign: FF FF
    // becomes -1.
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  const std::size_t nbins = static_cast<std::size_t>(bins);
  // With 1003 samples and 10 bins each bin takes 100 and the last three samples go unused. With 3
  // samples and 10 bins the size is held at 1, and the seven bins left without samples stay 0.
  const std::size_t size = std::max<std::size_t>(1, count / nbins);
  std::vector<double> rms(nbins, 0.0), zcr(nbins, 0.0), dzcr(nbins, 0.0);
  for (std::size_t b = 0; b < nbins; ++b) {
    const std::size_t begin = std::min(count, b * size);
    const std::size_t end = std::min(count, (b + 1) * size);
    const std::size_t n = end - begin;
    if (n == 0) continue;
    const std::int32_t* s = samples.data() + begin;
    // One square can reach 2^30, so two of them would already overflow 32 bits.
    std::int64_t sum_sq = 0;
    for (std::size_t k = 0; k < n; ++k) sum_sq += static_cast<std::int64_t>(s[k]) * s[k];
    rms[b] = std::sqrt(static_cast<double>(sum_sq) / static_cast<double>(n));
    if (n >= 2) {
      std::size_t crossings = 0;
      // Counts neighbours of different sign, with 0 taken as positive: 5, 0, -3 has one crossing
      // in two pairs, a rate of 0.5.
      for (std::size_t k = 0; k + 1 < n; ++k) crossings += (s[k] < 0) != (s[k + 1] < 0);
      zcr[b] = static_cast<double>(crossings) / static_cast<double>(n - 1);
    }
    if (n >= 3) {
      std::size_t turns = 0;
      for (std::size_t k = 0; k + 2 < n; ++k) {
        // The same count on the steps between samples finds the turning points: 1, 3, 2, 4 has the
        // steps 2, -1, 2, so both of its two places are turns and the rate is 1.0.
        const std::int32_t d0 = s[k + 1] - s[k];
        const std::int32_t d1 = s[k + 2] - s[k + 1];
        turns += (d0 < 0) != (d1 < 0);
      }
      dzcr[b] = static_cast<double>(turns) / static_cast<double>(n - 2);
    }
  }
  double sum_sq = 0.0;
  for (double r : rms) sum_sq += r * r;
  const double rms_norm = std::sqrt(sum_sq);
  if (!(rms_norm > 1e-06)) return std::nullopt;
  AcousticVector v;
  v.reserve(3 * nbins);
  // Only the loudness part is scaled to length 1, which removes the overall volume; the rates
  // already lie between 0 and 1.
  for (double r : rms) v.push_back(r / rms_norm);
  v.insert(v.end(), zcr.begin(), zcr.end());
  v.insert(v.end(), dzcr.begin(), dzcr.end());
  return v;
}

// `bins` matters only when the fingerprint fails. The fingerprint listens for at least the default
// cap, while the ffmpeg way uses `duration_cap` as given.
std::optional<AcousticVector> calc_audio_acoustic_vector(const std::string& filepath, int bins, int duration_cap,
                                                         double duration) {
  if (auto chroma = _extract_chromaprint_vector(filepath, std::max(DEFAULT_CHROMAPRINT_DURATION_CAP, duration_cap))) {
    return chroma;
  }
  const std::string name = media_line_name(filepath);
  try {
    // Checked before the conversion to an unsigned type, where a negative count would become huge.
    // The throw is caught below, so the caller sees nullopt and not an exception.
    if (bins < 1) throw InvalidArgumentError("bins must be at least 1, got " + std::to_string(bins));
    // Four bytes per bin are two 16-bit samples, the fewest for which a crossing rate can be
    // formed.
    const std::size_t least = 4 * static_cast<std::size_t>(bins);
    const std::string input = win_external_bin_path(filepath);
    std::string data;
    bool windows_ran = false;
    if (duration > ACOUSTIC_WINDOWS_THRESHOLD) {
      windows_ran = true;
      data = read_pcm(ffmpeg_argv({}, input,
                                  {"-filter_complex", acoustic_window_filter(duration), "-map", "[out]", "-vn", "-ac", "1",
                                   "-ar", "8000", "-f", "s16le", "-"}),
                      PCM_WINDOWS_TIMEOUT);
    }
    // Short files start here, and long ones come here when the windows gave too little sound, for
    // example because the stated duration was wrong; the start of the file is then read instead.
    if (!windows_ran || data.size() < least) {
      data = read_pcm(ffmpeg_argv({"-ss", "0", "-t", decimal(duration_cap)}, input,
                                  {"-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"}),
                      PCM_HEAD_TIMEOUT);
    }
    if (data.empty() || data.size() < least) return std::nullopt;
    return acoustic_envelope(data, bins);
  } catch (const std::exception& e) {
    switch (media_failure_kind(e)) {
      case MediaFailureKind::timeout:
        write_media_line("[PCM TIMEOUT] Timed out extracting acoustic vector for ", name);
        break;
      case MediaFailureKind::os_error:
        write_media_line("[PCM I/O ERROR] Descriptor lock on ", name, media_error_text(e));
        break;
      case MediaFailureKind::other:
        write_media_line("[PCM ERROR] Unexpected error extracting vector for ", name, media_error_text(e));
        break;
    }
  } catch (...) {
    write_media_line("[PCM ERROR] Unexpected error extracting vector for ", name, "unknown error");
  }
  return std::nullopt;
}

// The result lies between 0.0 and 1.0. Vectors that are empty, of different lengths or nearly zero
// count as unlike and give 0.0.
double cosine_similarity(const std::vector<double>& v1, const std::vector<double>& v2) {
  if (v1.empty() || v2.empty() || v1.size() != v2.size()) return 0.0;
  double dot = 0.0, s1 = 0.0, s2 = 0.0;
  for (std::size_t i = 0; i < v1.size(); ++i) {
    dot += v1[i] * v2[i];
    s1 += v1[i] * v1[i];
    s2 += v2[i] * v2[i];
  }
  const double n1 = std::sqrt(s1);
  const double n2 = std::sqrt(s2);
  if (!(n1 > 1e-09) || !(n2 > 1e-09)) return 0.0;
  const double c = dot / (n1 * n2);
  // Rounding can lift the quotient of equal vectors slightly above 1, so it is cut there. Opposite
  // vectors, such as (1, 0) and (-1, 0), give 0.0 instead of -1, and the negated test below sends
  // a NaN to 0.0 as well.
  if (c > 1.0) return 1.0;
  if (!(c > 0.0)) return 0.0;
  return c;
}

}  // namespace kestrix
