#pragma once
// Per-user file names, the privacy-terms marker, the OpenCV capability flag and the process-wide
// settings of the image library. initialize_constants() applies the start-up effects once.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::string_view STATE_FILE_NAME = "kestrix_state.json";
inline constexpr std::string_view CLUSTERS_CACHE_FILE_NAME = "last_similarity_clusters.json";

// Decompression-bomb limit of the image library (width x height). Images up to twice the limit
// open normally (silently); larger ones are refused with an error before they are decoded.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 250000000;

// Thrown when an image's header announces more pixels than the image library accepts.
struct ImageTooLargeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws ImageTooLargeError when width x height exceeds twice MAX_IMAGE_PIXELS.
void check_image_pixels(std::int64_t width, std::int64_t height);

// The home folder joined with ".kestrix_terms_accepted". The home folder is read at each call, as
// for every other per-user path, so nothing of an earlier home is kept.
std::string TERMS_ACCEPTED_PATH();
// True when OpenCV's cascade classifier and colour conversion are usable in this process.
bool CV2_AVAILABLE();
// True when the image library can decode HEIF and HEIC photos.
bool HEIF_AVAILABLE();

// Start-up effects, in order: the OpenCV probe, the HEIF decoder, the image library's limits and
// warning filters, the file-name constants, the tool paths (tools.hpp). Safe to call more than
// once (only the first applies).
void initialize_constants(const char* argv0 = "kestrix");

// The OpenCV probe on its own: true when a cascade classifier can be made and colour conversion
// runs. Exposed so tests can check the probe.
bool probe_opencv();

}  // namespace kestrix
