/*
 * Makes the clip with ffmpeg's lavfi source and measures pictures with libvips, so a test can tell
 * from the strongest band which time a frame was taken from.
 */
#include "poster_fixtures.hpp"

#include <vips/vips8>

#include "../probe/media_fixtures.hpp"
#include "kestrix/picture/image_library.hpp"

namespace kestrix::test {

void make_time_coloured_clip(const std::filesystem::path& clip) {
  // The backslash keeps the comma inside the expression; a bare one would end the filter.
  const std::string pattern = "mod(X*7+Y*13\\,256)";
  const std::string filter = "color=c=black:s=320x240:r=10:d=12,format=rgb24,geq=r='if(lt(T\\,1.96)\\," + pattern +
                             "\\,0)':g='if(between(T\\,1.96\\,2.2)\\," + pattern + "\\,0)':b='if(gt(T\\,2.2)\\," +
                             pattern + "\\,0)'";
  // A key-frame distance of 300 exceeds the clip's 120 frames.
  ffmpeg({"-f", "lavfi", "-i", filter, "-c:v", "mpeg4", "-g", "300", "-q:v", "3", clip.string()});
}

FrameColour frame_colour(const std::filesystem::path& picture) {
  require_image_library();
  vips::VImage img = vips::VImage::new_from_file(picture.string().c_str());
  FrameColour c;
  c.width = img.width();
  c.height = img.height();
  c.red = img.extract_band(0).avg();
  c.green = img.extract_band(1).avg();
  c.blue = img.extract_band(2).avg();
  return c;
}

}  // namespace kestrix::test
