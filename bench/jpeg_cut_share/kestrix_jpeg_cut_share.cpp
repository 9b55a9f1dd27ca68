// The share of JPEG photos cut in their scan that still read as good, in every way the photo
// phases decode a picture: each file given is cut at N places spread over its coded data (from
// the first scan's start to its end marker), and each cut is tried as it stands and zero-filled
// to the file's length (the usual damage of a card recovery). A cut that reads as good in a form
// is a picture with rows the file never held.
//
//   kestrix_jpeg_cut_share [-n N] FILE...
//     prints one line per file and form: "<file>\t<form>\tcut G/N\tzero-filled G/N" (G read as
//     good), then the totals per form

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"

namespace {

using kestrix::ImageFile;

std::size_t scan_start(const std::string& jpeg) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const auto code = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8) |
                               static_cast<unsigned char>(jpeg[at + 3]);
    at += 2 + length;
    if (code == 0xDA) return at;
  }
  return std::string::npos;
}

struct Form {
  const char* name;
  std::function<void(ImageFile&)> decode;
};

const std::vector<Form>& forms() {
  static const std::vector<Form> all = {
      {"whole", [](ImageFile& f) { (void)f.decode(); }},
      {"reduced", [](ImageFile& f) { (void)f.decode(kestrix::DecodeOptions{64, 64, true}); }},
      {"strips", [](ImageFile& f) { f.decode_in_bands([](const kestrix::RasterBand&) {}); }},
      {"loader bands",
       [](ImageFile& f) { f.decode_in_bands([](const kestrix::RasterBand&) {}, ImageFile::BandDecoder::image_library); }},
  };
  return all;
}

bool reads_as_good(const std::string& bytes, const Form& form) {
  try {
    ImageFile f = ImageFile::from_bytes(bytes, "cut.jpg");
    form.decode(f);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int n = 20;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      n = std::atoi(argv[++i]);
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty() || n < 1) {
    std::fprintf(stderr, "usage: kestrix_jpeg_cut_share [-n N] FILE...\n");
    return 2;
  }
  kestrix::initialize_image_library();
  std::map<std::string, std::pair<int, int>> totals;  // form: good cuts, good zero-filled
  int tried = 0;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t start = scan_start(jpeg);
    if (start == std::string::npos || jpeg.size() < start + 4) {
      std::fprintf(stderr, "%s: no scan\n", path.c_str());
      continue;
    }
    const std::size_t coded = jpeg.size() - 2 - start;
    tried += n;
    for (const Form& form : forms()) {
      int good_cut = 0, good_filled = 0;
      for (int k = 0; k < n; ++k) {
        const std::size_t at = start + coded * static_cast<std::size_t>(2 * k + 1) / static_cast<std::size_t>(2 * n);
        const std::string cut = jpeg.substr(0, at);
        good_cut += reads_as_good(cut, form) ? 1 : 0;
        good_filled += reads_as_good(cut + std::string(jpeg.size() - at, '\0'), form) ? 1 : 0;
      }
      totals[form.name].first += good_cut;
      totals[form.name].second += good_filled;
      std::printf("%s\t%s\tcut %d/%d\tzero-filled %d/%d\n", path.c_str(), form.name, good_cut, n, good_filled, n);
    }
  }
  for (const Form& form : forms()) {
    std::printf("all\t%s\tcut %d/%d\tzero-filled %d/%d\n", form.name, totals[form.name].first, tried,
                totals[form.name].second, tried);
  }
  return 0;
}
