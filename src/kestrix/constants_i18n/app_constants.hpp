#pragma once
// Per-user file names, the privacy-terms marker, the OpenCV capability flag and the pixel limit
// of the image library. initialize_constants() applies the start-up effects once; the image
// library's own start-up is initialize_image_library() (io_atomic/image/image_library.hpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::string_view STATE_FILE_NAME = "kestrix_state.json";
inline constexpr std::string_view CLUSTERS_CACHE_FILE_NAME = "last_similarity_clusters.json";

// Decompression-bomb limit of the image library (width x height). Images up to twice the limit
// open normally (silently); larger ones are refused with an error before they are decoded
// (check_image_pixels, io_atomic/image/image_errors.hpp).
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 250000000;

// The home folder joined with ".kestrix_terms_accepted". The home folder is read at each call, as
// for every other per-user path, so nothing of an earlier home is kept.
std::string TERMS_ACCEPTED_PATH();
// True when OpenCV's cascade classifier and colour conversion are usable in this process.
bool CV2_AVAILABLE();
// Start-up effects, in order: the OpenCV probe, the file-name constants, the tool paths
// (tools.hpp). Safe to call more than once (only the first applies).
void initialize_constants(const char* argv0 = "kestrix");

// The OpenCV probe on its own: true when a cascade classifier can be made and colour conversion
// runs. Exposed so tests can check the probe.
bool probe_opencv();

}  // namespace kestrix
