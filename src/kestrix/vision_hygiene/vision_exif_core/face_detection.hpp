#pragma once
// Does a decoded photo show at least one human face? Yes when OpenCV's frontal-face Haar cascade
// on a copy shrunk to fit 320 x 320 finds one, or a skin-tone heuristic on a fixed central crop
// does (the cheaper heuristic is asked first; the cascade only where it finds none); when OpenCV
// is unusable, its cascade did not load or it fails, the heuristic decides. Never raises: every
// failure gives false.

#include <vector>

#include "kestrix/picture/picture_reductions.hpp"
#include "kestrix/picture/rgba_image.hpp"

namespace kestrix {

// True when a face was found. `img_rgb` may be of any channel layout; it is only read. Pictures
// narrower or lower than 60 pixels give false at once.
//
// Diagnostics: the first failure of the OpenCV stage in the process writes one
// "[FACE CASCADE WARNING] ..." line (later ones write nothing) and the heuristic decides; a
// failure of the heuristic writes "[FACE LOCK WARNING] Heuristic evaluation error: <error>" and
// gives false. OpenCV unusable or its cascade missing: the heuristic decides silently.
bool contains_human_face(const RgbaImage& img_rgb, MeasureForm form = MeasureForm::fast);
// The same, with its reductions asked of `picture` (the measured picture's).
bool contains_human_face(PictureReductions& picture);

// The skin-tone heuristic alone, on an RGB picture (3 channels): the crop of 10 % to 90 % of the
// width and 8 % to 78 % of the height resized to 64 x 64 (bilinear), then either more than 11 %
// skin pixels with a grey standard deviation above 28.0, or one of the 36 half-overlapping
// 16 x 16 blocks with at least 96 skin pixels and a grey range of at least 55. Throws on a
// picture it cannot use.
bool skin_tone_face_heuristic(const RgbaImage& rgb);
bool skin_tone_face_heuristic(PictureReductions& rgb);

// The two skin rules on one pixel.
bool is_light_med_skin(int r, int g, int b);
bool is_deep_skin(int r, int g, int b);

// Forgets that the OpenCV-stage warning was written, so that a test can watch it once more.
void reset_face_cascade_warning_for_tests();

}  // namespace kestrix
