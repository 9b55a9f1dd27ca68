#pragma once
// Generated photo scenes with planted near-duplicates (libvips): every scene is a random colour
// gradient with random blocks; its copies are re-encoded, resized, brightened, or a burst frame
// one block apart. Names carry the capture time (IMG_YYYYMMDD_HHMMSS), the originals a camera
// model. Used by the similarity tests and the benchmark.

#include <vips/vips8>

#include <cstdint>
#include <filesystem>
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
  vips::VImage xy = vips::VImage::xyz(w, h);
  std::vector<vips::VImage> bands;
  for (int b = 0; b < 3; ++b) bands.push_back(xy[0] * uni(-0.5, 0.5) + xy[1] * uni(-0.5, 0.5) + uni(60, 190));
  vips::VImage img = vips::VImage::bandjoin(bands).cast(VIPS_FORMAT_UCHAR).copy_memory();
  // Blocks with a steep gradient of their own, so that every hash cell has a clear brighter side.
  for (int k = 0; k < 6; ++k) {
    const int bw = static_cast<int>(uni(w / 6.0, w / 2.0));
    const int bh = static_cast<int>(uni(h / 6.0, h / 2.0));
    vips::VImage bxy = vips::VImage::xyz(bw, bh);
    const double sx = uni(0.6, 1.2) * (rng() % 2 == 0 ? 1 : -1);
    std::vector<vips::VImage> bb;
    for (int b = 0; b < 3; ++b) bb.push_back(bxy[0] * sx + bxy[1] * uni(-0.3, 0.3) + uni(40, 215) - sx * bw / 2.0);
    vips::VImage block = vips::VImage::bandjoin(bb).cast(VIPS_FORMAT_UCHAR);
    img = img.insert(block, static_cast<int>(uni(0, w - bw)), static_cast<int>(uni(0, h - bh))).copy_memory();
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
    const vips::VImage pic = scene_picture(seed * 100003 + static_cast<std::uint64_t>(s), w, h);
    const auto original = folder / capture_name(s, 0);
    save_jpeg(pic, original, 90, true);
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
        save_jpeg(pic, a, 70, false);
        add(a);
        const auto b = folder / capture_name(s, 40, "_small");
        save_jpeg(pic.resize(0.5), b, 85, false);
        add(b);
        break;
      }
      case 1: {  // brightened copy
        const auto a = folder / capture_name(s, 30, "_bright");
        save_jpeg((pic + 14).cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
                  a, 90, false);
        add(a);
        break;
      }
      default: {  // a burst frame 3 s later from the same camera, one small block changed
        vips::VImage next = pic.copy_memory();
        next.draw_rect({255, 255, 255}, w / 2, h / 2, w / 16, h / 16, vips::VImage::option()->set("fill", true));
        const auto a = folder / capture_name(s, 3);
        save_jpeg(next, a, 90, true);
        add(a);
        break;
      }
    }
    out.planted.push_back(group);
  }
  return out;
}

}  // namespace kestrix::test
