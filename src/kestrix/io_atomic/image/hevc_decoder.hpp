#pragma once
// The HEVC decoder of our HEIF photos. The HEIF library's own decoder runs libde265 with one
// thread: a 12-bit 4000 x 3000 phone photo then takes some 1.6 s, and the photo phases wait for it.
// This one is the same libde265, fed and read out as the library's own one is (so every sample of
// a sound picture comes out the same), with worker threads of its own on the rows of a picture;
// HEVC pictures are coded for that (wavefront rows), and the decode takes a third of the time. It
// is registered with the HEIF library at the image library's start and chosen over the library's
// own for every HEVC picture: the photos' decodes through the image library take it.

#include <cstdint>

namespace kestrix {

// The worker threads of one HEVC picture's decode. Few big decodes run at once (the picture
// decode budget holds them to a couple), so their threads stay within the size of the pools
// whose work waits for them.
inline constexpr int HEVC_DECODER_THREADS = 8;

// The name the decoder is registered under with the HEIF library.
inline constexpr const char* HEVC_DECODER_ID = "kestrix-libde265";

// Registers the decoder with the HEIF library once; later calls do nothing. Returns whether it
// is registered.
bool register_hevc_decoder();

// The pictures this decoder has given the HEIF library since the program started.
std::uint64_t hevc_decoder_pictures();

}  // namespace kestrix
