#pragma once
// The process-wide start-up of the image library, done once before the first picture is opened
// (the entry routine calls it at start; every opening calls it too, so tests need no set-up).

namespace kestrix {

// Worker threads the image library may use for one picture. Our own pools already run one
// picture per thread, and the library's threads multiply with them; measured with the ingest's
// many small decodes and with one large picture, more threads bought nothing for the first and
// little for the second (see bench/bench_image_core.cpp).
inline constexpr int IMAGE_LIBRARY_CONCURRENCY = 1;

// Allocations from this size on are mapped on their own and unmapped when freed (a reduced
// picture of the measures stays below it and is reused from the heap).
inline constexpr int PICTURE_BUFFER_MMAP_BYTES = 1 << 20;
// The heaps the allocator shares among all threads. Unbounded, it makes one for each thread, up
// to eight for every processor, and each keeps as resident memory what its thread freed (a run's
// pools start some thirty threads); a few shared heaps keep far less, and measured on a whole
// photo run they cost no time.
inline constexpr int ALLOCATOR_HEAPS = 4;

// Starts the library once: the allocator's bounds above, HEIF decoding when the libheif loader
// is present (with our HEVC decoder, hevc_decoder.hpp), loaders marked untrusted blocked, the
// operation cache off (a picture rewritten in place must never come back stale), the concurrency
// above, the TIFF reader's warnings dropped and the other decoder warnings sent to the program log
// instead of standard error. Later calls do nothing. Returns whether the library runs.
bool initialize_image_library(const char* argv0 = "kestrix");
// The same, throwing KestrixError when the library cannot start (for the code that needs it).
void require_image_library();

// True when HEIF and HEIC photos can be decoded (the libheif loader is there).
bool HEIF_AVAILABLE();

}  // namespace kestrix
