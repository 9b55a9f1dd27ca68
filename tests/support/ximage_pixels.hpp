#pragma once
// The step the two window grabs share: an X image read back from the server turned into RGB
// pixels. For the support library's own sources.

#include <X11/Xlib.h>

#include "support/screenshot.hpp"

namespace kestrix::test {

// The pixels of `img` (a ZPixmap of width x height) as a Screenshot; destroys `img`.
Screenshot screenshot_from_ximage(XImage* img, int width, int height);

}  // namespace kestrix::test
