#pragma once
// Hands pictures between our 8-bit interleaved type and the image library's own images.

#include <vips/vips8>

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

}  // namespace kestrix
