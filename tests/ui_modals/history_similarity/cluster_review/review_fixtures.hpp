#pragma once
// What the review window's tests show it: clusters of given members, and pictures made in
// memory.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <vips/vips8>

#include "kestrix/host_contract/host_records.hpp"

namespace kestrix::test {

// A cluster of `items` found "Visually similar".
inline std::shared_ptr<SimilarityCluster> review_cluster(const std::string& id, std::vector<std::string> items,
                                                         const std::string& kind = "image") {
  auto c = std::make_shared<SimilarityCluster>();
  c->cluster_id = id;
  c->media_type = kind;
  c->reason = "Visually similar";
  c->items = std::move(items);
  return c;
}

// A smooth gradient (sharp enough to score well) or a black and white checkerboard of 40-pixel
// squares (a different scene).
inline vips::VImage review_picture(int w, int h, bool checker) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w * h * 3));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[static_cast<std::size_t>((y * w + x) * 3)];
      if (checker) {
        p[0] = p[1] = p[2] = ((x / 40 + y / 40) % 2) ? 40 : 210;
      } else {
        p[0] = static_cast<unsigned char>(230 - x * 180 / w);
        p[1] = static_cast<unsigned char>(40 + y * 150 / h);
        p[2] = static_cast<unsigned char>(60 + (x * y) / 3072);
      }
    }
  }
  return vips::VImage::new_from_memory(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .copy_memory();
}

}  // namespace kestrix::test
