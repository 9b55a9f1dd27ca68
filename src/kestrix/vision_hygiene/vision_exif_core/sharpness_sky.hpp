#pragma once
// Two measures of one decoded photo: its focus (the variance of a Laplacian edge response on a
// small grey copy; higher is crisper) and whether the top of the picture is mostly open blue sky
// or sea. Both work on converted copies, keep nothing between calls and never raise: a picture
// whose pixels cannot be used gives the neutral value and one diagnostic line.

#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// The focus measure: the picture in grey, resized to 256 x 256 (bilinear, aspect not kept),
// filtered with the 3 x 3 Laplacian (8 at the centre, -1 around it) plus 128 and clipped to
// 0..255, then the population variance of the 65536 values. The outermost rows and columns pass
// the filter unchanged, as the image core's kernel filter leaves them. 0.0 on failure, with
// "[SHARPNESS WARNING] Failed computing Laplacian variance: <error>".
double calc_image_sharpness(const RgbaImage& img);
// The same, with its grey reduction asked of `img` (the measured picture's).
double calc_image_sharpness(PictureReductions& img);

// The sky and sea barrier: the top band (int(h x 0.35) rows, full width) reduced to 32 x 32 with
// the box filter, and more than 256 of its 1024 pixels with b > 110, b > r + 15 and b > g - 10.
// A picture too low to have a band (1 or 2 rows) gives false silently; a failure gives false
// with "[SKY LOCK WARNING] Spectral evaluation error: <error>".
bool is_open_sky_or_sea(const RgbaImage& img, MeasureForm form = MeasureForm::fast);
// The same, with its band asked of `img` (the measured picture's reductions).
bool is_open_sky_or_sea(PictureReductions& img);

}  // namespace kestrix
