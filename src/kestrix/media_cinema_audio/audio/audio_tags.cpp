#include "kestrix/media_cinema_audio/audio/audio_tags.hpp"

#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <type_traits>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/in_place_edit_copy.hpp"
#include "kestrix/media_cinema_audio/audio/tag_write_stream.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

const ExtSet AUDIO_TAG_WRITE_EXTS = {".m4a", ".mp3", ".flac", ".opus", ".ogg", ".m4b"};

namespace {

// A failure of the tag library or a tag block that is not well formed.
struct TagError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Kind { none, mpeg, mp4, flac, vorbis, opus, speex, oggflac };

// The container, recognised from the content only (the staging copy's name ends in ".tmp").
// MPEG comes last: its frame-sync search would also find bytes inside other formats.
Kind detect(const std::string& path) {
  TagLib::FileStream stream(path.c_str(), true);
  if (!stream.isOpen()) throw OSError(EIO, "Cannot open '" + path + "' for reading");
  if (TagLib::FLAC::File::isSupported(&stream)) return Kind::flac;
  if (TagLib::MP4::File::isSupported(&stream)) return Kind::mp4;
  if (TagLib::Ogg::Vorbis::File::isSupported(&stream)) return Kind::vorbis;
  if (TagLib::Ogg::Opus::File::isSupported(&stream)) return Kind::opus;
  if (TagLib::Ogg::Speex::File::isSupported(&stream)) return Kind::speex;
  if (TagLib::Ogg::FLAC::File::isSupported(&stream)) return Kind::oggflac;
  if (TagLib::MPEG::File::isSupported(&stream)) return Kind::mpeg;
  return Kind::none;
}

// ---- Structure checks ---------------------------------------------------------------------------
// The tag library skips what it cannot read and would then write a new block over it, losing the
// tags that were there. A block that is not well formed is therefore refused before any edit.

std::uint32_t be32(const std::string& b, std::size_t i) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3]));
}
std::uint32_t le32(const std::string& b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24);
}
std::uint32_t syncsafe(const std::string& b, std::size_t i) {
  return (static_cast<std::uint32_t>(b[i] & 0x7F) << 21) | (static_cast<std::uint32_t>(b[i + 1] & 0x7F) << 14) |
         (static_cast<std::uint32_t>(b[i + 2] & 0x7F) << 7) | static_cast<std::uint32_t>(b[i + 3] & 0x7F);
}
bool is_syncsafe(const std::string& b, std::size_t i) {
  for (int k = 0; k < 4; ++k)
    if (static_cast<unsigned char>(b[i + k]) & 0x80) return false;
  return true;
}

bool valid_frame_id(const std::string& b, std::size_t at, std::size_t len) {
  for (std::size_t k = 0; k < len; ++k) {
    const char c = b[at + k];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Random access to the bytes of a file without holding all of it (audiobooks run to gigabytes).
class FileReader {
 public:
  explicit FileReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_.valid()) throw OSError(errno, "Cannot open '" + path + "' for reading");
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw OSError(errno, "Cannot read the status of '" + path + "'");
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t size() const { return size_; }
  // Bytes [offset, offset + len), cut at the end of the file.
  std::string bytes(std::uint64_t offset, std::uint64_t len) const {
    if (offset >= size_) return {};
    len = std::min(len, size_ - offset);
    std::string out(static_cast<std::size_t>(len), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd_.get(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw OSError(errno, "Cannot read the audio file");
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

 private:
  platform::UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// Checks an ID3v2 tag at the start of the file; returns the offset just after it (0 without one).
std::size_t check_id3v2(const FileReader& file) {
  const std::string head = file.bytes(0, 10);
  if (head.size() < 3 || head.compare(0, 3, "ID3") != 0) return 0;
  if (head.size() < 10) throw TagError("ID3v2 tag is cut short");
  if (!is_syncsafe(head, 6)) throw TagError("ID3v2 tag header is not valid");
  const std::uint64_t tag_bytes = 10 + static_cast<std::uint64_t>(syncsafe(head, 6));
  if (tag_bytes > file.size()) throw TagError("ID3v2 tag runs past the end of the file");
  const std::string b = file.bytes(0, std::min<std::uint64_t>(tag_bytes + 10, file.size()));  // with a footer
  const int major = static_cast<unsigned char>(b[3]);
  const unsigned char flags = static_cast<unsigned char>(b[5]);
  if (major < 2 || major > 4 || static_cast<unsigned char>(b[4]) == 0xFF || !is_syncsafe(b, 6))
    throw TagError("ID3v2 tag header is not valid");
  const std::size_t tag_end = 10 + syncsafe(b, 6);
  const std::size_t end = tag_end + ((major == 4 && (flags & 0x10)) ? 10 : 0);
  if (end > file.size()) throw TagError("ID3v2 tag runs past the end of the file");
  if (flags & 0x80) return end;  // unsynchronised as a whole: frames are not walked
  std::size_t pos = 10;
  if (major >= 3 && (flags & 0x40)) {  // extended header
    if (pos + 4 > tag_end) throw TagError("ID3v2 extended header runs past the tag");
    const std::size_t ext = major == 4 ? syncsafe(b, pos) : be32(b, pos) + 4;
    if (ext < 4 || pos + ext > tag_end) throw TagError("ID3v2 extended header runs past the tag");
    pos += ext;
  }
  const std::size_t header = major == 2 ? 6 : 10;
  const std::size_t id_len = major == 2 ? 3 : 4;
  auto fits_next = [&](std::size_t next) {
    return next == tag_end || (next < tag_end && (b[next] == '\0' || (next + header <= tag_end && valid_frame_id(b, next, id_len))));
  };
  while (pos + header <= tag_end) {
    if (b[pos] == '\0') break;  // padding
    if (!valid_frame_id(b, pos, id_len)) throw TagError("ID3v2 frame has no valid name");
    std::size_t size = 0;
    if (major == 2) {
      size = (static_cast<std::size_t>(static_cast<unsigned char>(b[pos + 3])) << 16) |
             (static_cast<std::size_t>(static_cast<unsigned char>(b[pos + 4])) << 8) |
             static_cast<unsigned char>(b[pos + 5]);
    } else if (major == 3) {
      size = be32(b, pos + 4);
    } else {
      // Version 2.4 sizes are syncsafe; some writers store plain ones. Take whichever lands on the
      // next frame.
      const std::size_t safe = is_syncsafe(b, pos + 4) ? syncsafe(b, pos + 4) : SIZE_MAX;
      const std::size_t plain = be32(b, pos + 4);
      size = (safe != SIZE_MAX && fits_next(pos + header + safe)) ? safe : plain;
    }
    if (pos + header + size > tag_end) throw TagError("ID3v2 frame runs past the end of the tag");
    pos += header + size;
  }
  return end;
}

// Vorbis comment data (vendor, count, fields) in b[at, end).
void check_comment_data(const std::string& b, std::size_t at, std::size_t end, const char* where) {
  auto fail = [&] { throw TagError(std::string(where) + " comment block is not well formed"); };
  if (at + 4 > end) fail();
  const std::uint64_t vendor = le32(b, at);
  at += 4;
  if (at + vendor + 4 > end) fail();
  at += static_cast<std::size_t>(vendor);
  const std::uint32_t count = le32(b, at);
  at += 4;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (at + 4 > end) fail();
    const std::uint64_t len = le32(b, at);
    at += 4;
    if (at + len > end) fail();
    at += static_cast<std::size_t>(len);
  }
}

void check_flac(const FileReader& file) {
  std::uint64_t pos = check_id3v2(file);
  if (file.bytes(pos, 4) != "fLaC") throw TagError("FLAC stream marker is missing");
  pos += 4;
  bool first = true;
  while (true) {
    const std::string h = file.bytes(pos, 4);
    if (h.size() < 4) throw TagError("FLAC metadata runs past the end of the file");
    const unsigned char head = static_cast<unsigned char>(h[0]);
    const int type = head & 0x7F;
    const std::uint64_t len = (static_cast<std::uint64_t>(static_cast<unsigned char>(h[1])) << 16) |
                              (static_cast<std::uint64_t>(static_cast<unsigned char>(h[2])) << 8) |
                              static_cast<unsigned char>(h[3]);
    if (type == 127) throw TagError("FLAC metadata block type is not valid");
    if (first && (type != 0 || len != 34)) throw TagError("FLAC stream does not start with its stream information");
    if (pos + 4 + len > file.size()) throw TagError("FLAC metadata block runs past the end of the file");
    if (type == 4) {
      const std::string block = file.bytes(pos + 4, len);
      check_comment_data(block, 0, block.size(), "FLAC");
    }
    first = false;
    pos += 4 + len;
    if (head & 0x80) break;
  }
}

// The comment packet of an Ogg stream, read through the tag library's page reader.
void check_ogg_comment(TagLib::Ogg::File& file, Kind kind) {
  const TagLib::ByteVector packet = file.packet(1);
  const std::string p(packet.data(), packet.size());
  if (kind == Kind::vorbis) {
    if (p.compare(0, 7, std::string("\x03vorbis", 7)) != 0) throw TagError("Ogg Vorbis comment header is missing");
    check_comment_data(p, 7, p.size(), "Ogg Vorbis");
  } else if (kind == Kind::opus) {
    if (p.compare(0, 8, "OpusTags") != 0) throw TagError("Ogg Opus comment header is missing");
    check_comment_data(p, 8, p.size(), "Ogg Opus");
  } else if (kind == Kind::speex) {
    check_comment_data(p, 0, p.size(), "Ogg Speex");
  }
}

// An atom's four-byte type for a message (Latin-1, as MP4 names such as "\xA9nam" are).
std::string atom_name(const std::string& type) {
  std::string out;
  for (char ch : type) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(c >= 0x20 && c < 0x7F ? ch : '?');
    }
  }
  return out;
}

// The atoms the tag library walks into when it reads an MP4 file; "stsd" starts its children
// after its version, flags and entry count.
bool is_mp4_container(const std::string& type) {
  return type == "moov" || type == "udta" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
         type == "moof" || type == "traf" || type == "stsd";
}

// Deeper nesting than this is refused: the tag library follows it, so a table hidden below it
// could not be checked.
constexpr int MP4_MAX_DEPTH = 16;

// The largest size a 32-bit atom size field holds, and the room below it that the save's new tag
// block may need (the block holds the file's items and the two new ones, with the library's
// padding; a whole 16 MiB is far more than it ever takes).
constexpr std::uint64_t MP4_SIZE_MAX_32 = 0xFFFFFFFFull;
constexpr std::uint64_t MP4_TAG_BLOCK_ROOM = 16ull << 20;

// The header of the atom at `pos` among the children of a parent that ends at `end`. An atom
// that does not fit its parent is refused: the tag library would read on into the atoms after
// it, and the walk would vouch for bytes it never checked.
struct Mp4Header {
  std::string type;
  std::uint64_t size = 0;    // the whole atom, header included
  std::uint64_t header = 8;  // 16 with a 64-bit size
  bool to_parent_end = false;  // stored size 0: the atom runs to the end of its parent
};

Mp4Header read_mp4_header(const FileReader& file, std::uint64_t pos, std::uint64_t end) {
  const std::string h = file.bytes(pos, 16);
  if (h.size() < 8) throw TagError("MP4 atom header runs past the end of the file");
  Mp4Header a;
  a.size = be32(h, 0);
  a.type = h.substr(4, 4);
  if (a.size == 1) {
    if (pos + 16 > end || h.size() < 16) throw TagError("MP4 atom header runs past its parent");
    a.size = (static_cast<std::uint64_t>(be32(h, 8)) << 32) | be32(h, 12);
    a.header = 16;
  } else if (a.size == 0) {
    a.size = end - pos;
    a.to_parent_end = true;
  }
  if (a.size < a.header || a.size > end - pos) throw TagError("MP4 atom '" + atom_name(a.type) + "' runs past its parent");
  return a;
}

// Where the children of a "meta" atom begin: after its version and flags in the ISO form, at
// once in the QuickTime form.
std::uint64_t meta_children(const FileReader& file, std::uint64_t child, std::uint64_t child_end) {
  const bool full = child + 8 <= child_end && file.bytes(child + 4, 4) != "hdlr";
  return full ? child + 4 : child;
}

// Where the tag library's save puts the new tag block, found the way the library finds it: in the
// first "moov" atom, the item list at "moov/udta/meta/ilst" is replaced (with a "free" atom just
// before or after it), otherwise a new block goes at the start of the children of "moov/udta",
// or of "moov" when it has no "udta". The save then adds the block's size to the stored size of
// every atom on that path, and rewrites every offset table of the file that points past the
// insertion point.
struct Mp4SavePlace {
  std::uint64_t moov = 0;          // the first "moov"
  std::uint64_t insert = 0;        // where the new block goes
  std::uint64_t replaced_end = 0;  // the end of what it replaces (`insert` when it replaces nothing)
};

Mp4SavePlace find_save_place(const FileReader& file) {
  struct Found {
    std::uint64_t pos = 0;
    Mp4Header h;
  };
  // The first child of type `type` in [begin, end), with the children before and after it.
  auto first_child = [&file](std::uint64_t begin, std::uint64_t end, const char* type, std::optional<Found>* before,
                             std::optional<Found>* after) -> std::optional<Found> {
    std::optional<Found> previous;
    for (std::uint64_t pos = begin; pos + 8 <= end;) {
      Found f{pos, read_mp4_header(file, pos, end)};
      pos += f.h.size;
      if (f.h.type != type) {
        previous = f;
        continue;
      }
      if (before) *before = previous;
      if (after && pos + 8 <= end) *after = Found{pos, read_mp4_header(file, pos, end)};
      return f;
    }
    return std::nullopt;
  };
  // An atom whose stored size the save rewrites must store it as a number: one that runs to the
  // end of its parent would be given the size of the new block alone.
  auto size_rewritten = [](const Found& a) {
    if (a.h.to_parent_end) {
      throw TagError("MP4 atom '" + atom_name(a.h.type) +
                     "' runs to the end of its parent without a stored size, which the save would overwrite");
    }
  };
  // The save writes its block 8 bytes into the atom it inserts into, so that atom's header must
  // be 8 bytes long.
  auto inserts_into = [](const Found& a) {
    if (a.h.header != 8) {
      throw TagError("MP4 atom '" + atom_name(a.h.type) + "' has a 64-bit size, inside which the save would insert");
    }
    return a.pos + 8;
  };

  // The save adds the new block's growth to a 32-bit stored size as a 32-bit number (and renders
  // the new item list with one): a size within the room a tag block may take of the largest such
  // number would wrap round to a small one, and the atom would end inside its own children.
  auto size_has_room = [](const Found& a) {
    if (a.h.header == 8 && a.h.size > MP4_SIZE_MAX_32 - MP4_TAG_BLOCK_ROOM) {
      throw TagError("MP4 atom '" + atom_name(a.h.type) + "' is " + std::to_string(a.h.size) +
                     " bytes long, too close to the 4 GiB its 32-bit size can hold for the save to grow it");
    }
  };

  const std::optional<Found> moov = first_child(0, file.size(), "moov", nullptr, nullptr);
  if (!moov) throw TagError("MP4 file has no movie atom 'moov'");
  Mp4SavePlace place;
  place.moov = moov->pos;
  size_rewritten(*moov);
  size_has_room(*moov);
  const std::uint64_t moov_end = moov->pos + moov->h.size;
  const std::optional<Found> udta = first_child(moov->pos + moov->h.header, moov_end, "udta", nullptr, nullptr);
  if (!udta) {
    place.insert = place.replaced_end = inserts_into(*moov);
    return place;
  }
  size_rewritten(*udta);
  size_has_room(*udta);
  const std::uint64_t udta_end = udta->pos + udta->h.size;
  const std::optional<Found> meta = first_child(udta->pos + udta->h.header, udta_end, "meta", nullptr, nullptr);
  std::optional<Found> before, after;
  std::optional<Found> ilst;
  if (meta) {
    const std::uint64_t meta_end = meta->pos + meta->h.size;
    ilst = first_child(meta_children(file, meta->pos + meta->h.header, meta_end), meta_end, "ilst", &before, &after);
  }
  if (!ilst) {
    place.insert = place.replaced_end = inserts_into(*udta);
    return place;
  }
  size_rewritten(*meta);
  size_has_room(*meta);
  size_has_room(*ilst);
  place.insert = (before && before->h.type == "free") ? before->pos : ilst->pos;
  place.replaced_end = ilst->pos + ilst->h.size + ((after && after->h.type == "free") ? after->h.size : 0);
  return place;
}

// The tables whose entries the tag library rewrites in place when a save moves the media data:
// each entry of a chunk offset table ("stco": 4 bytes, "co64": 8 bytes) is written back, as many
// as the table's count claims, and a fragment header ("tfhd") with a base data offset gets its
// 8 bytes at a fixed place. A count larger than its atom would make the save write past the
// atom, through the rest of the file and beyond it (gigabytes from a 20-byte atom), so the count
// must fit the atom's own bytes.
void check_mp4_rewritten_table(const FileReader& file, const std::string& type, std::uint64_t pos,
                               std::uint64_t header, std::uint64_t size) {
  if (type == "stco" || type == "co64") {
    // The tag library reads these tables as if their header were 8 bytes long.
    if (header != 8) throw TagError("MP4 chunk offset table '" + type + "' has a header the tag library misreads");
    if (size < 16) throw TagError("MP4 chunk offset table '" + type + "' is too short to hold its entry count");
    const std::string c = file.bytes(pos + 12, 4);
    if (c.size() < 4) throw TagError("MP4 chunk offset table '" + type + "' is cut short");
    const std::uint64_t count = be32(c, 0);
    const std::uint64_t entry = type == "stco" ? 4 : 8;
    const std::uint64_t room = (size - 16) / entry;
    if (count > room) {
      throw TagError("MP4 chunk offset table '" + type + "' claims " + std::to_string(count) +
                     " entries but its atom holds room for " + std::to_string(room));
    }
  } else if (type == "tfhd") {
    if (header != 8 || size < 12) throw TagError("MP4 fragment header 'tfhd' is too short");
    const std::string f = file.bytes(pos + 8, 4);
    if (f.size() < 4) throw TagError("MP4 fragment header 'tfhd' is cut short");
    const std::uint32_t flags = be32(f, 0) & 0xFFFFFFu;
    if ((flags & 1u) != 0 && size < 24) {
      throw TagError("MP4 fragment header 'tfhd' claims a base data offset it has no room for");
    }
  }
}

bool has_base_data_offset(const FileReader& file, std::uint64_t tfhd) {
  const std::string f = file.bytes(tfhd + 8, 4);
  return f.size() == 4 && (be32(f, 0) & 1u) != 0;
}

// The walk of the whole atom tree: every atom the tag library reads, the sizes of every list,
// and every table the save rewrites, which must stand where the library rewrites it correctly.
class Mp4Check {
 public:
  explicit Mp4Check(const FileReader& file) : file_(file), place_(find_save_place(file)) {}

  void run() { walk(0, file_.size(), 0, Level::tree); }

 private:
  // The tag library reads the atoms of the tree and the items of an item list as atoms of its
  // tree; the atoms inside an item only as the item's data.
  enum class Level { tree, items, item_data };

  void walk(std::uint64_t begin, std::uint64_t end, int depth, Level level) {
    if (depth > MP4_MAX_DEPTH) throw TagError("MP4 atoms are nested too deeply");
    std::uint64_t pos = begin;
    while (pos + 8 <= end) {
      const Mp4Header a = read_mp4_header(file_, pos, end);
      const std::uint64_t child = pos + a.header;
      const std::uint64_t child_end = pos + a.size;
      if (depth == 0) {
        top_ = pos;
        if (a.type == "moof" && !first_moof_) first_moof_ = pos;
      }
      const std::size_t path_length = path_.size();
      path_.append(path_.empty() ? "" : "/").append(a.type);
      if (level == Level::items) {
        check_table(a, pos);
        // Each item holds 'data' (and 'mean'/'name') atoms of at least their header.
        walk(child, child_end, depth + 1, Level::item_data);
      } else if (level == Level::tree) {
        check_table(a, pos);
        if (a.type == "stsd") {
          if (child + 8 > child_end) throw TagError("MP4 sample description 'stsd' is too short");
          walk(child + 8, child_end, depth + 1, Level::tree);
        } else if (is_mp4_container(a.type)) {
          walk(child, child_end, depth + 1, Level::tree);
        } else if (a.type == "meta") {
          walk(meta_children(file_, child, child_end), child_end, depth + 1, Level::tree);
        } else if (a.type == "ilst") {
          walk(child, child_end, depth + 1, Level::items);
        }
      }
      path_.resize(path_length);
      pos = child_end;
    }
    // Some writers end a list with a zero terminator shorter than an atom; anything else left
    // over means the sizes do not add up.
    if (depth > 0 && pos < end) {
      for (char c : file_.bytes(pos, end - pos))
        if (c != '\0') throw TagError("MP4 atom list does not fill its parent");
    }
  }

  // A table the save rewrites by the offsets it holds (or, for the fragment index, one it leaves
  // stale) must stand where the library finds and moves it: a chunk offset table in the sample
  // table of a track of the first movie atom, a fragment header in a track fragment (with a base
  // data offset, of the first fragment only: the library updates no other), and none of them
  // where the new block goes in.
  void check_table(const Mp4Header& a, std::uint64_t pos) {
    const bool offsets = a.type == "stco" || a.type == "co64";
    if (!offsets && a.type != "tfhd" && a.type != "mfra") return;
    const std::string where = "'" + atom_name(a.type) + "' at '" + atom_name(path_) + "'";
    if (offsets) {
      if (path_ != "moov/trak/mdia/minf/stbl/" + a.type) {
        throw TagError("MP4 chunk offset table " + where + " stands outside the sample table of a track");
      }
      if (top_ != place_.moov) {
        throw TagError("MP4 chunk offset table " + where + " stands in a second movie atom, which the save leaves as it is");
      }
    } else if (a.type == "tfhd") {
      if (path_ != "moof/traf/tfhd") throw TagError("MP4 fragment header " + where + " stands outside a track fragment");
      if (top_ != first_moof_ && has_base_data_offset(file_, pos)) {
        throw TagError("MP4 fragment header " + where +
                       " of a later fragment holds a base data offset, which the save leaves as it is");
      }
    } else {
      throw TagError("MP4 fragment index " + where + " holds fragment offsets that the save leaves as they are");
    }
    const std::uint64_t end = pos + a.size;
    const std::uint64_t place_end = std::max(place_.replaced_end, place_.insert + 1);
    if (pos < place_end && place_.insert < end) {
      throw TagError("MP4 table " + where + " lies where the save puts the new tag block");
    }
    check_mp4_rewritten_table(file_, a.type, pos, a.header, a.size);
  }

  const FileReader& file_;
  const Mp4SavePlace place_;
  std::string path_;  // the types from the top level down to the atom being read, "moov/trak"
  std::uint64_t top_ = 0;  // the top-level atom being read
  std::optional<std::uint64_t> first_moof_;
};

// Checks the atom tree of an MP4 file before its tags are saved (see Mp4Check).
void check_mp4_file(const FileReader& file) { Mp4Check(file).run(); }

// ---- Editing --------------------------------------------------------------------------------------

TagLib::String utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }
std::string from_tl(const TagLib::String& s) { return s.to8Bit(true); }

struct AudioShape {
  int length_ms = 0;
  int sample_rate = 0;
  int channels = 0;
  bool operator==(const AudioShape&) const = default;
};

AudioShape shape_of(const TagLib::File& f) {
  const TagLib::AudioProperties* p = f.audioProperties();
  if (p == nullptr) throw TagError("the file holds no readable audio stream");
  return AudioShape{p->lengthInMilliseconds(), p->sampleRate(), p->channels()};
}

bool same_audio(const AudioShape& a, const AudioShape& b) {
  return a.sample_rate == b.sample_rate && a.channels == b.channels && std::abs(a.length_ms - b.length_ms) <= 50;
}

void set_text_frame(TagLib::ID3v2::Tag* tag, const char* id, const std::string& value) {
  tag->removeFrames(id);
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  frame->setText(utf8(value));
  tag->addFrame(frame);
}

// The values now held by the file, for the check after the save.
struct Written {
  std::optional<std::string> artist;
  std::optional<std::string> title;
};

// A file open in the tag library, with the stream the library reads and writes it through when
// it is opened for the edit.
struct OpenedTags {
  std::unique_ptr<TagWriteStream> stream;  // declared first: it outlives the file
  std::unique_ptr<TagLib::File> file;
};

// A file of type F read through `stream`, or at `path` without one. The containers that may hold
// ID3v2 tags take the frame factory with a stream.
template <typename F>
std::unique_ptr<TagLib::File> open_as(TagLib::IOStream* stream, const char* path) {
  if (stream == nullptr) return std::make_unique<F>(path, true);
  if constexpr (std::is_constructible_v<F, TagLib::IOStream*, TagLib::ID3v2::FrameFactory*, bool>) {
    return std::make_unique<F>(stream, TagLib::ID3v2::FrameFactory::instance(), true);
  } else {
    return std::make_unique<F>(stream, true);
  }
}

// Opens `path` as a file of `kind`. For the edit (`for_edit`) the library works through a
// TagWriteStream, so that its save can grow the file by the tag block it inserts and no more.
TagLib::File* open_kind(Kind kind, const std::string& path, bool for_edit, OpenedTags& holder) {
  const char* p = path.c_str();
  TagLib::IOStream* s = nullptr;
  if (for_edit) {
    holder.stream = std::make_unique<TagWriteStream>(path);
    s = holder.stream.get();
  }
  std::unique_ptr<TagLib::File>& f = holder.file;
  switch (kind) {
    case Kind::mpeg: f = open_as<TagLib::MPEG::File>(s, p); break;
    case Kind::mp4: f = open_as<TagLib::MP4::File>(s, p); break;
    case Kind::flac: f = open_as<TagLib::FLAC::File>(s, p); break;
    case Kind::vorbis: f = open_as<TagLib::Ogg::Vorbis::File>(s, p); break;
    case Kind::opus: f = open_as<TagLib::Ogg::Opus::File>(s, p); break;
    case Kind::speex: f = open_as<TagLib::Ogg::Speex::File>(s, p); break;
    case Kind::oggflac: f = open_as<TagLib::Ogg::FLAC::File>(s, p); break;
    case Kind::none: return nullptr;
  }
  if (!f->isValid()) throw TagError("the tag library cannot read the file");
  return f.get();
}

// Checks the structure of the tag blocks of the file at `path` (opened as `file`).
void check_structure(Kind kind, const std::string& path, TagLib::File& file) {
  switch (kind) {
    case Kind::mpeg: check_id3v2(FileReader(path)); break;
    case Kind::flac: check_flac(FileReader(path)); break;
    case Kind::mp4: {
      check_mp4_file(FileReader(path));
      break;
    }
    case Kind::vorbis:
    case Kind::opus:
    case Kind::speex: check_ogg_comment(static_cast<TagLib::Ogg::File&>(file), kind); break;
    case Kind::oggflac:
    case Kind::none: break;
  }
}

TagLib::Ogg::XiphComment* xiph_of(Kind kind, TagLib::File& f, bool create) {
  switch (kind) {
    case Kind::flac: return static_cast<TagLib::FLAC::File&>(f).xiphComment(create);
    case Kind::vorbis: return static_cast<TagLib::Ogg::Vorbis::File&>(f).tag();
    case Kind::opus: return static_cast<TagLib::Ogg::Opus::File&>(f).tag();
    case Kind::speex: return static_cast<TagLib::Ogg::Speex::File&>(f).tag();
    case Kind::oggflac: return static_cast<TagLib::Ogg::FLAC::File&>(f).tag();
    default: return nullptr;
  }
}

const TagLib::String MP4_ARTIST("\251ART", TagLib::String::Latin1);
const TagLib::String MP4_TITLE("\251nam", TagLib::String::Latin1);

void apply(Kind kind, TagLib::File& f, const Written& w) {
  if (kind == Kind::mpeg) {
    auto& m = static_cast<TagLib::MPEG::File&>(f);
    TagLib::ID3v2::Tag* tag = m.ID3v2Tag(true);
    TagLib::ID3v1::Tag* v1 = m.hasID3v1Tag() ? m.ID3v1Tag(false) : nullptr;
    if (w.artist) {
      set_text_frame(tag, "TPE1", *w.artist);
      if (v1) v1->setArtist(utf8(*w.artist));
    }
    if (w.title) {
      set_text_frame(tag, "TIT2", *w.title);
      if (v1) v1->setTitle(utf8(*w.title));
    }
    if (!m.save(TagLib::MPEG::File::AllTags, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate))
      throw TagError("the tag library could not save the file");
    return;
  }
  if (kind == Kind::mp4) {
    auto& m = static_cast<TagLib::MP4::File&>(f);
    TagLib::MP4::Tag* tag = m.tag();
    if (tag == nullptr) throw TagError("the file has no MP4 metadata");
    if (w.artist) tag->setItem(MP4_ARTIST, TagLib::MP4::Item(TagLib::StringList(utf8(*w.artist))));
    if (w.title) tag->setItem(MP4_TITLE, TagLib::MP4::Item(TagLib::StringList(utf8(*w.title))));
    if (!m.save()) throw TagError("the tag library could not save the file");
    return;
  }
  TagLib::Ogg::XiphComment* xc = xiph_of(kind, f, true);
  if (xc == nullptr) throw TagError("the file has no Vorbis comment");
  if (w.artist) xc->addField("ARTIST", utf8(*w.artist), true);
  if (w.title) xc->addField("TITLE", utf8(*w.title), true);
  if (!f.save()) throw TagError("the tag library could not save the file");
}

// The file's own values of the written fields, read the container's way.
Written read_back(Kind kind, TagLib::File& f) {
  Written out;
  auto one = [](const TagLib::StringList& l) -> std::optional<std::string> {
    if (l.size() != 1) return std::nullopt;
    return from_tl(l.front());
  };
  if (kind == Kind::mpeg) {
    auto& m = static_cast<TagLib::MPEG::File&>(f);
    TagLib::ID3v2::Tag* tag = m.ID3v2Tag(false);
    if (tag == nullptr) return out;
    auto frame_text = [&](const char* id) -> std::optional<std::string> {
      const auto& frames = tag->frameListMap()[id];
      if (frames.size() != 1) return std::nullopt;
      auto* t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
      return t ? one(t->fieldList()) : std::nullopt;
    };
    out.artist = frame_text("TPE1");
    out.title = frame_text("TIT2");
    return out;
  }
  if (kind == Kind::mp4) {
    TagLib::MP4::Tag* tag = static_cast<TagLib::MP4::File&>(f).tag();
    if (tag == nullptr) return out;
    if (tag->contains(MP4_ARTIST)) out.artist = one(tag->item(MP4_ARTIST).toStringList());
    if (tag->contains(MP4_TITLE)) out.title = one(tag->item(MP4_TITLE).toStringList());
    return out;
  }
  TagLib::Ogg::XiphComment* xc = xiph_of(kind, f, false);
  if (xc == nullptr) return out;
  const auto& fields = xc->fieldListMap();
  if (fields.contains("ARTIST")) out.artist = one(fields["ARTIST"]);
  if (fields.contains("TITLE")) out.title = one(fields["TITLE"]);
  return out;
}

}  // namespace

std::optional<std::string> mp4_tag_write_refusal(const std::string& path) {
  try {
    const std::string w_path = win_extended_path(path);
    if (detect(w_path) != Kind::mp4) return std::nullopt;
    check_mp4_file(FileReader(w_path));
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

bool write_audio_tags_atomic(std::string_view filepath, std::string_view artist, std::string_view title) {
  return write_audio_tags_atomic(filepath, artist, title, TagWriteJournal());
}

bool write_audio_tags_atomic(std::string_view filepath, std::string_view artist, std::string_view title,
                             const TagWriteJournal& before_commit) {
  if (AUDIO_TAG_WRITE_EXTS.count(file_extension(filepath)) == 0) return false;
  // The values are guessed from the file's name, whose bytes need not be UTF-8, while a tag holds
  // text: each ill-formed part becomes one U+FFFD, so that the tag reads back as written (the
  // file's name keeps its bytes).
  const std::string clean_art = utf8_replacing(trim_ascii(artist));
  const std::string clean_tit = utf8_replacing(trim_ascii(title));
  const bool write_artist = !clean_art.empty() && clean_art != UNKNOWN_ARTIST_PLACEHOLDER;
  const bool write_title = !clean_tit.empty();
  if (!write_artist && !write_title) return false;
  const std::string name(path_file_name(path_without_trailing_slashes(filepath)));
  const std::string w_fp = existing_write_target(filepath);
  if (w_fp.empty()) return false;
  const std::string staging = staging_path_for(w_fp);

  Written wanted;
  if (write_artist) wanted.artist = clean_art;
  if (write_title) wanted.title = clean_tit;

  bool result = false;
  try {
    // An MP4 file whose tables the save would rewrite wrongly is refused before any byte is
    // copied and before the tag library writes anything (the staged copy is checked again before
    // its edit, and the edit itself cannot grow the copy past its new tag block).
    if (detect(w_fp) == Kind::mp4) {
      check_mp4_file(FileReader(w_fp));
    }
    const struct stat st = copy_to_staging(w_fp, staging);
    const Kind kind = detect(staging);
    if (kind == Kind::none) {
      remove_staging_leftover(staging);
      return false;
    }
    AudioShape before;
    {
      OpenedTags holder;
      TagLib::File* f = open_kind(kind, staging, true, holder);
      check_structure(kind, staging, *f);
      before = shape_of(*f);
      apply(kind, *f, wanted);
    }
    // The saved copy must still be a file of the same container with the same audio, with
    // well-formed tags that hold the new values.
    if (file_size_of(staging) <= 0 || detect(staging) != kind) {
      remove_staging_leftover(staging);
      return false;
    }
    {
      OpenedTags holder;
      TagLib::File* f = open_kind(kind, staging, false, holder);
      check_structure(kind, staging, *f);
      if (!same_audio(before, shape_of(*f))) throw TagError("the tagged copy does not hold the same audio");
      const Written now = read_back(kind, *f);
      if ((wanted.artist && now.artist != wanted.artist) || (wanted.title && now.title != wanted.title))
        throw TagError("the tagged copy does not hold the new values");
    }
    if (before_commit && !before_commit(w_fp, staging)) {
      remove_staging_leftover(staging);
      return false;
    }
    commit_staged_edit(staging, w_fp, st);
    result = true;
  } catch (const OSError& e) {
    write_back_warning("[AUDIO TAG WRITE-BACK I/O WARNING]", name, e.what());
  } catch (const std::exception& e) {
    write_back_warning("[AUDIO TAG WRITE-BACK WARNING]", name, e.what());
  }
  remove_staging_leftover(staging);
  return result;
}

}  // namespace kestrix
