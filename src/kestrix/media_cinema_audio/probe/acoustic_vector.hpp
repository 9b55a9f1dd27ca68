#pragma once
// How an audio file sounds, as a short vector of floats, and the cosine comparison of two such
// vectors. The vector comes from fpcalc's raw Chromaprint fingerprint when fpcalc is present (32
// values of unit length), otherwise from an RMS + zero-crossing envelope of 8 kHz mono samples
// that ffmpeg decodes (3 x bins values).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

using AcousticVector = std::vector<double>;

inline constexpr int DEFAULT_ACOUSTIC_BINS = 16;
inline constexpr int DEFAULT_ACOUSTIC_DURATION_CAP = 25;
inline constexpr int DEFAULT_CHROMAPRINT_DURATION_CAP = 30;
// Fewer fingerprint words than this are no fingerprint.
inline constexpr std::size_t MIN_FINGERPRINT_WORDS = 16;
// Durations above this sample three windows instead of the head.
inline constexpr double ACOUSTIC_WINDOWS_THRESHOLD = 40.0;

// The vector of the file: the fpcalc fingerprint (with the fingerprint length raised to at least
// 30 s) when it gives one, else the envelope of `bins` bins over three 10-second windows at 15, 45
// and 75 % of `duration` (for a duration above 40 s) or over the first `duration_cap` seconds.
// nullopt when neither source gives one: silence, no usable audio, a time-out or failure of the
// envelope read (one line), or `bins` below 1 (the unexpected-error line).
std::optional<AcousticVector> calc_audio_acoustic_vector(const std::string& filepath, int bins = DEFAULT_ACOUSTIC_BINS,
                                                         int duration_cap = DEFAULT_ACOUSTIC_DURATION_CAP,
                                                         double duration = 0.0);

// The 32-value fingerprint vector from fpcalc (6 s), or nullopt when fpcalc is missing, the audio
// probe does not accept the file (fpcalc reads whatever its demuxers take, playlists included),
// fpcalc fails, runs out of time or gives no usable fingerprint (a "[FPCALC WARNING]" line only for an
// unexpected failure such as a word that does not convert).
std::optional<AcousticVector> _extract_chromaprint_vector(const std::string& filepath,
                                                          int duration_cap = DEFAULT_CHROMAPRINT_DURATION_CAP);

// The cosine of the two vectors held to 0.0 ... 1.0; 0.0 for an empty vector, vectors of
// different lengths, or a vector of (nearly) zero length.
double cosine_similarity(const std::vector<double>& v1, const std::vector<double>& v2);

// --- The pieces, for tests ---

// The fingerprint words of fpcalc's output (the first line that begins "FINGERPRINT="), each
// reduced to its low 32 bits. Fields that are no run of digits (after white space and leading
// minus signs) are skipped; throws InvalidArgumentError for a field that passes that test but
// does not convert (more than one minus sign, a digit that is no decimal digit).
std::vector<std::uint32_t> parse_fpcalc_words(std::string_view output);
// The 32 bit frequencies of the words minus 0.5, divided by their norm; nullopt for no words or
// a norm of 1e-06 or less.
std::optional<AcousticVector> fingerprint_bit_vector(const std::vector<std::uint32_t>& words);
// The filter of the three-window read for that duration.
std::string acoustic_window_filter(double duration);
// The envelope of raw signed 16-bit little-endian samples (a trailing odd byte dropped): RMS
// (normalised), zero-crossing rate and slope zero-crossing rate of `bins` bins. nullopt when the
// RMS norm is 1e-06 or less. Throws InvalidArgumentError for `bins` below 1.
std::optional<AcousticVector> acoustic_envelope(std::string_view pcm, int bins);

}  // namespace kestrix
