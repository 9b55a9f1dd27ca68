#pragma once
// Crafted HEIF files whose boxes or coded data no camera writes, built on the tests' HEIF
// fixtures: counts and extents their bytes cannot describe, and sequence parameter sets that code
// a larger picture than the header gives, hidden where a reader that stops early does not look.
// The picture tests refuse them, and the fuzz seeds are written from them.

#include <string>
#include <vector>

#include "support/heif_fixtures.hpp"

namespace kestrix::test {

struct CraftedHeif {
  std::string name;  // also the seed's file name
  std::string bytes;
  // A part of the reason the file is refused at opening; empty for a sound file, which decodes
  // at `width` x `height`.
  std::string refusal;
  int width = 0, height = 0;
};

namespace crafted_detail {

inline void be(std::string& s, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A sound 64 x 64 picture's file.
inline const std::string& small_file() {
  static const std::string bytes = [] {
    HeifFixture f;
    f.width = 64;
    f.height = 64;
    return make_heif_fixture(f);
  }();
  return bytes;
}

}  // namespace crafted_detail

// A 256 x 256 picture whose header says 64 x 64 and whose configuration gives a 64 x 64 sequence
// parameter set; its own (256 x 256) stands in its coded data behind a reserved NAL unit (type 41).
inline HeifFixture hidden_sps_shape() {
  HeifFixture f;
  f.width = 256;
  f.height = 256;
  f.quality = 10;
  f.header_width = 64;
  f.header_height = 64;
  f.configured_sps_width = 64;
  f.configured_sps_height = 64;
  f.leading_nals = heif_fixture_nal(41, std::string(6, '\x5A'));
  return f;
}

// A 96 x 64 picture whose coded data sends its configuration's sequence parameter set again (the
// same bytes) without its picture parameter sets after it: a decoder that forgets the picture
// parameter sets of a sequence parameter set it receives again has none for the picture's slice.
inline HeifFixture sps_again_without_pps_shape() {
  HeifFixture f;
  f.width = 96;
  f.height = 64;
  f.configured_sps_width = 96;
  f.configured_sps_height = 64;
  f.own_pps_in_data = false;
  return f;
}

// The crafted files, with a sound one of each kind beside them.
inline std::vector<CraftedHeif> crafted_heif_files() {
  using crafted_detail::be;
  std::vector<CraftedHeif> out;
  const std::string& small = crafted_detail::small_file();
  {
    // Item locations whose offset and length fields have no width: each 8-byte entry declares
    // 65,535 extents that read no bytes.
    std::string p;
    be(p, 0x00, 1);  // offset and length: 0 bytes
    be(p, 0x00, 1);  // base offset and index: 0 bytes
    be(p, 16, 2);
    for (int i = 0; i < 16; ++i) {
      be(p, 1, 2);       // item 1
      be(p, 0, 2);       // construction method 0
      be(p, 0, 2);       // data in this file
      be(p, 65535, 2);   // extents
    }
    out.push_back({"zero_width_extents", heif_with_meta_box(small, heif_full_box("iloc", 1, p)),
                   "65535 extents of 0 bytes each", 0, 0});
  }
  {
    // One item whose 65,535 extents of 8 bytes each would need 512 KiB: the box holds 8 bytes.
    std::string p;
    be(p, 0x44, 1);
    be(p, 0x00, 1);
    be(p, 1, 2);
    be(p, 1, 2);
    be(p, 0, 2);
    be(p, 65535, 2);
    be(p, 0, 4);
    be(p, 64, 4);
    out.push_back({"extents_past_their_box", heif_with_meta_box(small, heif_full_box("iloc", 0, p)),
                   "65535 extents of 8 bytes each", 0, 0});
  }
  {
    // 65,535 items declared in a box that holds one.
    std::string p;
    be(p, 0x44, 1);
    be(p, 0x00, 1);
    be(p, 65535, 2);
    be(p, 1, 2);
    be(p, 0, 2);
    be(p, 1, 2);
    be(p, 0, 4);
    be(p, 64, 4);
    out.push_back({"items_past_their_box", heif_with_meta_box(small, heif_full_box("iloc", 0, p)),
                   "declares 65535 items", 0, 0});
  }
  {
    // A grid whose reference to its tiles declares 65,535 of them in 4 bytes.
    HeifFixture g;
    g.width = 128;
    g.height = 64;
    g.columns = 2;
    std::string dimg;
    be(dimg, 3, 2);  // the grid item
    be(dimg, 65535, 2);
    be(dimg, 1, 2);
    be(dimg, 2, 2);
    std::string ref;
    be(ref, 8 + dimg.size(), 4);
    ref += "dimg" + dimg;
    out.push_back({"references_past_their_box", heif_with_meta_box(make_heif_fixture(g), heif_full_box("iref", 0, ref)),
                   "reference declares 65535 items", 0, 0});
  }
  {
    out.push_back({"sps_behind_reserved_nal", make_heif_fixture(hidden_sps_shape()), "the coded picture is 256 x 256", 0, 0});
    HeifFixture after = hidden_sps_shape();
    after.leading_nals.clear();
    after.own_sps_after_data = true;
    out.push_back({"sps_after_picture_data", make_heif_fixture(after), "the coded picture is 256 x 256", 0, 0});
    // A sequence parameter set of 70,000 bytes: its first bytes code the 256 x 256 picture.
    HeifFixture large = hidden_sps_shape();
    HeifFixture own = large;
    own.header_width = own.header_height = 0;
    own.configured_sps_width = own.configured_sps_height = 0;
    own.leading_nals.clear();
    large.leading_nals = heif_fixture_nal(33, heif_fixture_sps(own).substr(2) + std::string(70000, '\x5A'));
    out.push_back({"sps_over_64_kib", make_heif_fixture(large), "a sequence parameter set of 70", 0, 0});
    // A sequence parameter set whose picture size cannot be read.
    HeifFixture unreadable = hidden_sps_shape();
    unreadable.width = unreadable.height = 64;
    unreadable.header_width = unreadable.header_height = 0;
    unreadable.leading_nals = heif_fixture_nal(33, std::string(1, '\x01'));
    out.push_back({"sps_unreadable", make_heif_fixture(unreadable), "cannot be read", 0, 0});
  }
  {
    // Sound: a single picture, one whose own parameter sets stand in its coded data (after
    // others of the same size in its configuration), and a grid.
    out.push_back({"sound_picture", small, "", 64, 64});
    HeifFixture in_band;
    in_band.width = 96;
    in_band.height = 64;
    in_band.configured_sps_width = 96;
    in_band.configured_sps_height = 64;
    out.push_back({"sps_in_coded_data", make_heif_fixture(in_band), "", 96, 64});
    // A sequence parameter set of another layer (which the decoders pass over) coding a larger
    // picture: the picture is what its base layer codes.
    HeifFixture other_layer;
    other_layer.width = 64;
    other_layer.height = 64;
    HeifFixture large = other_layer;
    large.width = large.height = 256;
    std::string unit = heif_fixture_nal(33, heif_fixture_sps(large).substr(2));
    unit[5] = static_cast<char>((1 << 3) | 1);  // layer 1, temporal id 0
    other_layer.leading_nals = unit;
    out.push_back({"sps_of_another_layer", make_heif_fixture(other_layer), "", 64, 64});
    HeifFixture g;
    g.width = 128;
    g.height = 64;
    g.columns = 2;
    out.push_back({"sound_grid", make_heif_fixture(g), "", 128, 64});
  }
  return out;
}

}  // namespace kestrix::test
