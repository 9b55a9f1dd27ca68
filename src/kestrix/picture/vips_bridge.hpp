#pragma once
// Hands pictures between our 8-bit interleaved type and the image library's own images.

#include <vips/vips8>

#include <string>

#include "kestrix/picture/raster_band.hpp"
#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// The image rendered into an 8-bit picture: grey stays 1 channel, grey with alpha becomes RGBA,
// colour becomes RGB or RGBA (other colour spaces and 16-bit or floating samples are converted
// to 8-bit sRGB). Checks the pixel limit first. Throws vips::VError when rendering fails.
RgbaImage raster_from_vips(vips::VImage image);

// The pipeline raster_from_vips renders: 8-bit samples, grey (1 channel), RGB (3) or RGBA (4).
vips::VImage raster_pipeline(vips::VImage image);

// The picture raster_from_vips would give, handed over in bands of whole rows (see RasterBand).
// What `sink` throws ends the decode and is thrown from here; a library failure throws
// vips::VError.
void raster_bands_from_vips(vips::VImage image, const RasterBandSink& sink);

// An image of the library that owns a copy of the picture's samples (grey: b-w, otherwise sRGB).
vips::VImage vips_from_raster(const RgbaImage& image);

// The image library keeps one error buffer for the whole process, adds every report of every
// thread to it and never empties it itself: a sound HEIF load leaves "bad seek to N" there, and a
// failure read from it carries what other files, on this thread or any other, reported before or
// meanwhile. Every report of the library also reaches the thread that made it. While a capture
// lives on a thread, what that thread's failures report is what the library reported on this
// thread since the capture began (the decode of one file), and nothing any other thread
// reported. Captures nest; each decode of a file holds one.
class ImageLibraryErrorCapture {
 public:
  ImageLibraryErrorCapture();
  ~ImageLibraryErrorCapture();
  ImageLibraryErrorCapture(const ImageLibraryErrorCapture&) = delete;
  ImageLibraryErrorCapture& operator=(const ImageLibraryErrorCapture&) = delete;
};

// Sends the library's reports to the threads that make them as well; called once when the
// library starts, before any decode. False when the reports do not arrive (a library that calls
// its own report function past the program's): a failure then reports what the library's buffer
// held.
bool start_image_library_reports();

// Throws KestrixError with the library's message on one line (see image_library_message).
[[noreturn]] void throw_image_library_error(const vips::VError& e);
// The library's message of failure `e` on one line (line breaks become spaces, trailing ones
// dropped): within a capture on this thread, what the library reported on this thread since the
// capture began; without one, what the library's buffer held. The buffer is emptied either way.
std::string image_library_message(const vips::VError& e);
// Forgets a report that is not a failure (a missing field): the library's buffer is emptied, and
// within a capture this thread's reports since the capture began.
void discard_image_library_errors();

}  // namespace kestrix
