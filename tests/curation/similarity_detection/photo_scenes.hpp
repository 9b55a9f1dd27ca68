#pragma once
// Generated photo scenes with planted near-duplicates (libvips): every scene is a smooth random
// colour field with a few blocks; its copies are re-encoded, resized, brightened, or a burst frame
// one block apart. Names carry the capture time (IMG_YYYYMMDD_HHMMSS), the originals a camera
// model. Used by the similarity tests and the benchmark.

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kestrix::test {

struct PlantedScenes {
  std::vector<std::string> files;
  // Each planted group: the original first, then its copies (the files that must cluster).
  std::vector<std::vector<std::string>> planted;
};

inline vips::VImage scene_picture(std::uint64_t seed, int w, int h) {
  std::mt19937_64 rng(seed);
  auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  // A smooth random field per colour (blurred noise: structure at every scale of the hash), a
  // gentle light gradient and a few blocks, like a photo's large shapes.
  vips::VImage xy = vips::VImage::xyz(w, h);
  const double light = uni(-0.2, 0.2);
  std::vector<vips::VImage> bands;
  for (int b = 0; b < 3; ++b) {
    vips::VImage noise = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("sigma", 90.0)->set("mean", 0.0)->set(
                                                            "seed", static_cast<int>((seed * 3 + static_cast<std::uint64_t>(b)) & 0x7FFFFFFF)));
    bands.push_back(noise.gaussblur(w / 40.0) * 6.0 + xy[0] * light + uni(90, 160));
  }
  vips::VImage img = vips::VImage::bandjoin(bands).cast(VIPS_FORMAT_UCHAR).copy_memory();
  for (int k = 0; k < 3; ++k) {
    const int bw = static_cast<int>(uni(w / 8.0, w / 3.0));
    const int bh = static_cast<int>(uni(h / 8.0, h / 3.0));
    img.draw_rect({uni(0, 255), uni(0, 255), uni(0, 255)}, static_cast<int>(uni(0, w - bw)),
                  static_cast<int>(uni(0, h - bh)), bw, bh, vips::VImage::option()->set("fill", true));
  }
  return img.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

inline std::string capture_name(int index, int second_offset, const char* suffix = "") {
  // One scene a minute from 2023-05-10 08:00:00, plus the offset.
  const int total = index * 60 + second_offset;
  const int hour = 8 + total / 3600;
  const int minute = (total / 60) % 60;
  const int second = total % 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "IMG_202305%02d_%02d%02d%02d%s.jpg", 10 + hour / 24, hour % 24, minute, second, suffix);
  return buf;
}

inline void save_jpeg(vips::VImage img, const std::filesystem::path& path, int quality, bool camera) {
  if (std::filesystem::exists(path)) return;  // kept from an earlier run
  if (camera) {
    img = img.copy();
    img.set("exif-ifd0-Model", "KX-1 (KX-1, ASCII, 5 components, 5 bytes)");
  }
  img.jpegsave(path.c_str(), vips::VImage::option()->set("Q", quality));
}

// `scenes` scenes under `folder`; every fourth has no copy, the others one to three copies.
inline PlantedScenes make_planted_scenes(const std::filesystem::path& folder, int scenes, std::uint64_t seed = 1,
                                         int w = 320, int h = 240) {
  std::filesystem::create_directories(folder);
  PlantedScenes out;
  for (int s = 0; s < scenes; ++s) {
    // Only made when one of the scene's files is missing (a kept folder is reused as it is).
    std::optional<vips::VImage> made;
    auto picture = [&]() -> vips::VImage {
      if (!made) made = scene_picture(seed * 100003 + static_cast<std::uint64_t>(s), w, h);
      return *made;
    };
    const auto original = folder / capture_name(s, 0);
    if (!std::filesystem::exists(original)) save_jpeg(picture(), original, 90, true);
    out.files.push_back(original.string());
    if (s % 4 == 3) continue;
    std::vector<std::string> group{original.string()};
    auto add = [&](const std::filesystem::path& p) {
      out.files.push_back(p.string());
      group.push_back(p.string());
    };
    switch (s % 4) {
      case 0: {  // re-encoded and resized copies
        const auto a = folder / capture_name(s, 20, "_q70");
        if (!std::filesystem::exists(a)) save_jpeg(picture(), a, 70, false);
        add(a);
        const auto b = folder / capture_name(s, 40, "_small");
        if (!std::filesystem::exists(b)) save_jpeg(picture().resize(0.5), b, 85, false);
        add(b);
        break;
      }
      case 1: {  // brightened copy
        const auto a = folder / capture_name(s, 30, "_bright");
        if (!std::filesystem::exists(a))
          save_jpeg((picture() + 14).cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                  a, 90, false);
        add(a);
        break;
      }
      default: {  // a burst frame 3 s later from the same camera, one small block changed
        const auto a = folder / capture_name(s, 3);
        if (!std::filesystem::exists(a)) {
          vips::VImage next = picture().copy_memory();
          next.draw_rect({255, 255, 255}, w / 2, h / 2, w / 16, h / 16, vips::VImage::option()->set("fill", true));
          save_jpeg(next, a, 90, true);
        }
        add(a);
        break;
      }
    }
    out.planted.push_back(group);
  }
  return out;
}

}  // namespace kestrix::test
