#include "kestrix/vision_hygiene/vision_exif_core/tiff_directories.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

// Most bytes of values copied for one file; values past it read as zeros. Far above what the
// metadata of any photo needs (strip tables of huge scans included).
constexpr std::size_t kValueBudget = 64u << 20;
// The EXIF decoder takes 32-bit lengths; classic TIFF offsets cannot reach further anyway.
constexpr std::uint64_t kLargestView = std::numeric_limits<std::uint32_t>::max();

constexpr unsigned kTypeSizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};

class Walker {
 public:
  Walker(const ImageFile& img, char* buf, std::size_t size, bool little)
      : img_(img), buf_(buf), size_(size), little_(little) {}

  // Copies `n` bytes at `offset` (clipped to the view) from the file into the view.
  void copy(std::uint64_t offset, std::uint64_t n) {
    if (offset >= size_) return;
    n = std::min<std::uint64_t>(n, size_ - offset);
    if (n == 0) return;
    const std::string got = img_.read_at(static_cast<std::int64_t>(offset), static_cast<std::size_t>(n));
    std::memcpy(buf_ + offset, got.data(), got.size());
  }

  // Copies the directory at `offset` with the values of its entries; follows the Exif and GPS
  // pointers of IFD0. The next-directory pointer is left zero: later directories (thumbnails,
  // further pages) are not read.
  void directory(std::uint64_t offset, bool is_ifd0) {
    if (offset + 2 > size_ || !visited_.insert(offset).second) return;
    copy(offset, 2);
    const std::uint32_t count = u16(offset);
    const std::uint64_t entries = offset + 2;
    copy(entries, 12ull * count);
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint64_t e = entries + 12ull * k;
      if (e + 12 > size_) break;
      const std::uint16_t tag = u16(e);
      const std::uint16_t type = u16(e + 2);
      const std::uint64_t n = u32(e + 4);
      const unsigned unit = type < std::size(kTypeSizes) ? kTypeSizes[type] : 1;
      const std::uint64_t total = n * unit;
      if (total > 4 && budget_ > 0) {
        const std::uint64_t take = std::min<std::uint64_t>(total, budget_);
        copy(u32(e + 8), take);
        budget_ -= static_cast<std::size_t>(take);
      }
      if (is_ifd0 && (tag == 0x8769 || tag == 0x8825) && (type == 4 || type == 13) && n >= 1) {
        pending_.push_back(u32(e + 8));
      }
    }
  }

  void run(std::uint64_t ifd0) {
    directory(ifd0, true);
    for (const std::uint64_t sub : pending_) directory(sub, false);
  }

  std::uint16_t u16(std::uint64_t at) const {
    if (at + 2 > size_) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_ + at);
    return static_cast<std::uint16_t>(little_ ? (p[0] | (p[1] << 8)) : ((p[0] << 8) | p[1]));
  }
  std::uint32_t u32(std::uint64_t at) const {
    const std::uint32_t a = u16(at), b = u16(at + 2);
    return little_ ? (a | (b << 16)) : ((a << 16) | b);
  }

 private:
  const ImageFile& img_;
  char* buf_;
  std::size_t size_;
  bool little_;
  std::size_t budget_ = kValueBudget;
  std::set<std::uint64_t> visited_;
  std::vector<std::uint64_t> pending_;
};

}  // namespace

TiffDirectoryView::TiffDirectoryView(const ImageFile& img) {
  const std::string head = img.read_at(0, 8);
  if (head.size() < 8) return;
  bool little = false;
  if (head.compare(0, 4, std::string_view("II*\0", 4)) == 0) {
    little = true;
  } else if (head.compare(0, 4, std::string_view("MM\0*", 4)) != 0) {
    return;  // BigTIFF or no TIFF at all: no classic directories to read
  }
  size_ = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(img.byte_size()), kLargestView));
  void* map = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) {
    const int err = errno;
    size_ = 0;
    throw KestrixError(std::string("cannot map the TIFF directories: ") + std::strerror(err));
  }
  map_ = map;
  char* buf = static_cast<char*>(map_);
  std::memcpy(buf, head.data(), 8);
  Walker walker(img, buf, size_, little);
  try {
    walker.run(walker.u32(4));
  } catch (...) {
    ::munmap(map_, size_);
    map_ = nullptr;
    throw;
  }
}

TiffDirectoryView::~TiffDirectoryView() {
  if (map_ != nullptr) ::munmap(map_, size_);
}

std::string_view TiffDirectoryView::bytes() const {
  if (map_ == nullptr) return {};
  return {static_cast<const char*>(map_), size_};
}

}  // namespace kestrix
