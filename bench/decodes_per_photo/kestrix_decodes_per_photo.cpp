// How many decodes the photo ingest's inspection makes of each picture under the folders given:
// every picture inspected as the ingest inspects it (its hygiene verdict, the later passes'
// answers and the similarity records from its one decode), on N threads (default 8), each
// thread counting the decodes it started. One decode a picture is the least there is; a picture
// decoded more than once is listed with its count.
//
//   kestrix_decodes_per_photo [-j N] FOLDER...
//     prints "P pictures, D decodes (R a picture), M decoded more than once" on standard output,
//     then one "<decodes>\t<path>" line for each picture decoded more than once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"
#include "kestrix/vision_hygiene/hygiene_routing/photo_inspector.hpp"
#include "picture_files.hpp"

int main(int argc, char** argv) {
  const kestrix::bench::PictureToolArgs args = kestrix::bench::read_picture_tool_args(argc, argv, 8, "kestrix_decodes_per_photo [-j N] FOLDER...");
  const std::vector<std::string>& files = args.files;
  kestrix::initialize_image_library();
  std::vector<std::uint64_t> decodes(files.size(), 0);
  kestrix::bench::run_on_threads(files.size(), args.jobs, [&](std::size_t i) {
    const std::uint64_t before = kestrix::image_decodes_on_this_thread();
    (void)kestrix::inspect_photo_single_open(files[i], false, kestrix::default_document_vision_tests(), true, true);
    decodes[i] = kestrix::image_decodes_on_this_thread() - before;
  });
  std::uint64_t total = 0;
  std::size_t more = 0;
  for (const std::uint64_t d : decodes) {
    total += d;
    if (d > 1) ++more;
  }
  std::printf("%zu pictures, %llu decodes (%.3f a picture), %zu decoded more than once\n", files.size(),
              static_cast<unsigned long long>(total), static_cast<double>(total) / static_cast<double>(files.size()),
              more);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (decodes[i] > 1) std::printf("%llu\t%s\n", static_cast<unsigned long long>(decodes[i]), files[i].c_str());
  }
  return 0;
}
