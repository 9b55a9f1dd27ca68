/*
 * Forwards the library's calls to a file stream while keeping two numbers: the length at opening
 * and the net growth from inserts. Their sum is the ceiling that writeBlock and truncate test
 * before they forward. Insert raises the ceiling, and removeBlock leaves it as it is.
 */
#include "kestrix/media_cinema_audio/audio/tag_write_stream.hpp"

#include <algorithm>

namespace kestrix {

TagWriteStream::TagWriteStream(const std::string& path) : file_(path.c_str(), false) {
  if (file_.isOpen()) {
    const long n = file_.length();
    opened_length_ = n > 0 ? static_cast<std::uint64_t>(n) : 0;
  }
}

void TagWriteStream::refuse(std::uint64_t end) const {
  throw TagWriteGrowthError("the tag library's save would grow the file to " + std::to_string(end) +
                            " bytes, past its former " + std::to_string(opened_length_) + " bytes and the " +
                            std::to_string(inserted_) + " bytes of the new tag block");
}

TagLib::FileName TagWriteStream::name() const { return file_.name(); }

TagLib::ByteVector TagWriteStream::readBlock(unsigned long length) { return file_.readBlock(length); }

void TagWriteStream::writeBlock(const TagLib::ByteVector& data) {
  const long at = file_.tell();
  const std::uint64_t end = static_cast<std::uint64_t>(at > 0 ? at : 0) + data.size();
  // With 1000 bytes at opening and 200 inserted, 50 bytes written at 1150 end exactly at 1200 and
  // pass; at 1170 they would end at 1220 and are refused.
  if (end > bound()) refuse(end);
  file_.writeBlock(data);
}

void TagWriteStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
  const long length = file_.length();
  const std::uint64_t now = static_cast<std::uint64_t>(length > 0 ? length : 0);
  // A block put beyond the end would grow the file by the gap as well.
  if (start > now) refuse(static_cast<std::uint64_t>(start) + data.size());
  // Only bytes that exist can be replaced: with 1000 bytes, start 990 and replace 50, that is 10,
  // so 30 new bytes raise the bound by 20. The check above keeps now - start from wrapping.
  const std::uint64_t replaced = std::min<std::uint64_t>(replace, now - start);
  if (data.size() > replaced) inserted_ += data.size() - replaced;
  file_.insert(data, start, replace);
}

void TagWriteStream::removeBlock(unsigned long start, unsigned long length) { file_.removeBlock(start, length); }

bool TagWriteStream::readOnly() const { return file_.readOnly(); }

bool TagWriteStream::isOpen() const { return file_.isOpen(); }

void TagWriteStream::seek(long offset, Position p) { file_.seek(offset, p); }

void TagWriteStream::clear() { file_.clear(); }

long TagWriteStream::tell() const { return file_.tell(); }

long TagWriteStream::length() { return file_.length(); }

void TagWriteStream::truncate(long length) {
  // The sign is tested first because a negative length cast to unsigned would look enormous.
  if (length > 0 && static_cast<std::uint64_t>(length) > bound()) refuse(static_cast<std::uint64_t>(length));
  file_.truncate(length);
}

}  // namespace kestrix
