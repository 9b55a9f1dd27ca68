#pragma once
// The file a tag edit saves into, as the tag library sees it: reads and writes pass through to the
// file, but the file may grow only by the blocks the library inserts (the new tag block). A write
// or a resize that would take the file past that bound is refused before a byte of it lands: the
// library rewrites tables of offsets entry by entry, as many entries as a table claims, and a
// table it misreads would otherwise be written on through the rest of the volume.

#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrix {

// A write of the tag library that would grow the file past the blocks it inserted.
struct TagWriteGrowthError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TagWriteStream : public TagLib::IOStream {
 public:
  // Opens `path` for reading and writing (reading only when it cannot be written).
  explicit TagWriteStream(const std::string& path);

  // What the inserted blocks added to the file, each less what it replaced: the growth allowed.
  std::uint64_t inserted_bytes() const { return inserted_; }
  // The file's length when the stream was opened.
  std::uint64_t opened_length() const { return opened_length_; }

  TagLib::FileName name() const override;
  TagLib::ByteVector readBlock(unsigned long length) override;
  // Throws TagWriteGrowthError when the data would end past the bound.
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override;
  bool isOpen() const override;
  void seek(long offset, Position p = Beginning) override;
  void clear() override;
  long tell() const override;
  long length() override;
  // Throws TagWriteGrowthError when the new length passes the bound.
  void truncate(long length) override;

 private:
  std::uint64_t bound() const { return opened_length_ + inserted_; }
  [[noreturn]] void refuse(std::uint64_t end) const;

  TagLib::FileStream file_;
  std::uint64_t opened_length_ = 0;
  std::uint64_t inserted_ = 0;
};

}  // namespace kestrix
