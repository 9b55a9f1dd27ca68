// Writes the crafted pictures of the picture tests as fuzz seeds: each file under
// FOLDER/<reader>/<name>, with FOLDER/<reader>/<name>.answer beside it (the answer the product
// gives for it, one line). Run once by hand when the crafted files change:
//
//   kestrix_write_picture_seeds tests/fuzz/seeds
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/crafted_pictures.hpp"
#include "support/heif_crafted.hpp"

namespace {

void write(const std::filesystem::path& folder, const std::string& reader, const std::string& name,
           const std::string& bytes, const std::string& answer) {
  const std::filesystem::path dir = folder / reader;
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
  std::ofstream(dir / (name + ".answer"), std::ios::binary) << answer << "\n";
  std::printf("%s/%s: %zu bytes, %s\n", reader.c_str(), name.c_str(), bytes.size(), answer.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrix_write_picture_seeds FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  for (const kestrix::test::CraftedHeif& c : kestrix::test::crafted_heif_files()) {
    // The files whose sequence parameter sets are crafted are the HEVC decoder's; the others the
    // box reader's.
    const std::string reader = c.name.starts_with("sps_") ? "hevc" : "heif_structure";
    const std::string answer =
        c.refusal.empty() ? "readable " + std::to_string(c.width) + "x" + std::to_string(c.height) : "unreadable";
    write(folder, reader, c.name + ".heic", c.bytes, answer);
  }
  // Opens, and its decode is refused.
  write(folder, "hevc", "sps_again_without_pps.heic",
        kestrix::test::make_heif_fixture(kestrix::test::sps_again_without_pps_shape()), "unreadable");
  for (const kestrix::test::CraftedPicture& c : kestrix::test::crafted_short_bitmaps()) {
    write(folder, "bmp", c.name + (c.bytes.starts_with("BM") ? ".bmp" : ".ico"), c.bytes, "unreadable");
  }
  write(folder, "tiff", "72_strips_each_with_a_1_mib_stream.tif",
        kestrix::test::tiff_strips_each_with_own_stream(64, 72, 1U << 20), "readable 64x72");
  write(folder, "tiff", "deflate_8000000x12_in_strips_of_a_few_bytes.tif",
        kestrix::test::tiff_deflate_strips_of_a_few_bytes(8000000, 12, 4), "unreadable");
  return 0;
}
