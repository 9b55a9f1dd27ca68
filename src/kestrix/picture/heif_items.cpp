#include "kestrix/picture/heif_items.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/picture/hevc_decoder.hpp"

namespace kestrix {

namespace {

// The most of the file's start, and of its meta box, this reader takes in: the boxes of a photo
// are a few kilobytes; larger ones are left to the HEIF library.
constexpr std::size_t kMetaBytesMax = 16U << 20;
constexpr int kTopBoxesMax = 64;
// The largest sequence parameter set taken (a picture's are some tens of bytes).
constexpr std::size_t kNalBytesMax = 64U << 10;

// A cursor over box bytes; a read past the end leaves it failed.
class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? b_.size() - at_ : 0; }
  std::uint64_t be(int n) {
    if (!ok_ || b_.size() - at_ < static_cast<std::size_t>(n)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(b_[at_++]);
    return v;
  }
  std::string_view take(std::size_t n) {
    if (!ok_ || b_.size() - at_ < n) {
      ok_ = false;
      return {};
    }
    const std::string_view out = b_.substr(at_, n);
    at_ += n;
    return out;
  }
  void skip(std::size_t n) { (void)take(n); }

 private:
  std::string_view b_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Box {
  std::string type;
  std::string_view payload;
};

// The boxes laid one after the other in `data`; false when one runs past its end.
bool boxes_in(std::string_view data, std::vector<Box>& out) {
  Bytes r(data);
  while (r.left() >= 8) {
    std::uint64_t size = r.be(4);
    const std::string_view type = r.take(4);
    std::size_t header = 8;
    if (size == 1) {
      size = r.be(8);
      header = 16;
    } else if (size == 0) {
      size = header + r.left();
    }
    if (!r.ok() || size < header || size - header > r.left()) return false;
    out.push_back({std::string(type), r.take(static_cast<std::size_t>(size - header))});
  }
  return r.ok() && r.left() == 0;
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& b : boxes) {
    if (b.type == type) return &b;
  }
  return nullptr;
}

struct Extent {
  std::uint64_t offset = 0, length = 0;
};

struct Item {
  std::string type;
  std::vector<Extent> extents;
  bool in_idat = false;
  bool located = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> ispe;
  std::optional<std::size_t> hvcc;   // the index of its hvcC property
  std::vector<std::uint32_t> tiles;  // its dimg references, in order
};

struct Layout {
  std::uint32_t primary = 0;
  std::map<std::uint32_t, Item> items;
  std::string_view idat;
  std::int64_t file_size = 0;
  // The NAL units of each hvcC property the items name, by property index, read once.
  std::map<std::size_t, std::vector<std::string>> configurations;
  // Why the file is refused: a count or an extent that the bytes holding it cannot describe.
  std::optional<std::string> fault;
};

// Sets the layout's fault (the first one found stands) and returns false.
bool refuse(Layout& l, std::string why) {
  if (!l.fault) l.fault = std::move(why);
  return false;
}

std::string count_text(std::uint64_t n, const char* what) { return std::to_string(n) + " " + what; }

bool read_iinf(std::string_view p, Layout& l) {
  Bytes r(p);
  const auto version = r.be(1);
  r.skip(3);
  r.skip(version == 0 ? 2 : 4);
  std::vector<Box> entries;
  if (!r.ok() || !boxes_in(p.substr(version == 0 ? 6 : 8), entries)) return false;
  for (const Box& e : entries) {
    if (e.type != "infe") continue;
    Bytes f(e.payload);
    const auto v = f.be(1);
    f.skip(3);
    if (v < 2) continue;
    const auto id = static_cast<std::uint32_t>(f.be(v == 2 ? 2 : 4));
    f.skip(2);
    const std::string_view type = f.take(4);
    if (!f.ok()) return false;
    l.items[id].type = std::string(type);
  }
  return true;
}

bool read_iloc(std::string_view p, Layout& l) {
  Bytes r(p);
  const auto version = r.be(1);
  r.skip(3);
  const auto sizes = r.be(1);
  const int offset_size = static_cast<int>(sizes >> 4), length_size = static_cast<int>(sizes & 15);
  const auto more = r.be(1);
  const int base_size = static_cast<int>(more >> 4);
  const int index_size = version >= 1 ? static_cast<int>(more & 15) : 0;
  const int id_size = version < 2 ? 2 : 4;
  const std::uint64_t count = r.be(id_size);
  if (!r.ok()) return false;
  // Every count is held to what the bytes after it can describe before anything is read for it:
  // an item takes at least its id, construction method, data reference, base offset and extent
  // count; an extent takes its index, offset and length fields. Extents whose fields are all of
  // no width read no bytes at all: one of them (offset 0, the whole data) is all they can say.
  const std::size_t item_bytes_least = static_cast<std::size_t>(id_size + (version >= 1 ? 2 : 0) + 2 + base_size + 2);
  if (count > r.left() / item_bytes_least) {
    return refuse(l, "the item location box declares " + count_text(count, "items") + " in " +
                         count_text(r.left(), "bytes"));
  }
  const std::size_t extent_bytes = static_cast<std::size_t>(index_size + offset_size + length_size);
  for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
    const auto id = static_cast<std::uint32_t>(r.be(id_size));
    std::uint64_t method = 0;
    if (version >= 1) method = r.be(2) & 15;
    const auto reference = r.be(2);
    const std::uint64_t base = r.be(base_size);
    const std::uint64_t extents = r.be(2);
    if (!r.ok()) break;
    if (extent_bytes == 0 ? extents > 1 : extents > r.left() / extent_bytes) {
      return refuse(l, "an item's location declares " + count_text(extents, "extents") + " of " +
                           count_text(extent_bytes, "bytes") + " each in " + count_text(r.left(), "bytes"));
    }
    Item& item = l.items[id];
    item.located = method <= 1 && reference == 0;
    item.in_idat = method == 1;
    for (std::uint64_t x = 0; x < extents && r.ok(); ++x) {
      r.skip(static_cast<std::size_t>(index_size));
      const std::uint64_t offset = r.be(offset_size);
      const std::uint64_t length = r.be(length_size);
      item.extents.push_back({base + offset, length});
    }
  }
  return r.ok();
}

bool read_iref(std::string_view p, Layout& l) {
  Bytes r(p);
  const auto version = r.be(1);
  r.skip(3);
  std::vector<Box> refs;
  if (!r.ok() || !boxes_in(p.substr(4), refs)) return false;
  const int id_bytes = version == 0 ? 2 : 4;
  for (const Box& ref : refs) {
    if (ref.type != "dimg") continue;
    Bytes f(ref.payload);
    const auto from = static_cast<std::uint32_t>(f.be(id_bytes));
    const std::uint64_t n = f.be(2);
    if (!f.ok()) return false;
    if (n > f.left() / static_cast<std::size_t>(id_bytes)) {
      return refuse(l, "an item reference declares " + count_text(n, "items") + " in " + count_text(f.left(), "bytes"));
    }
    std::vector<std::uint32_t>& to = l.items[from].tiles;
    for (std::uint64_t i = 0; i < n && f.ok(); ++i) to.push_back(static_cast<std::uint32_t>(f.be(id_bytes)));
    if (!f.ok()) return false;
  }
  return true;
}

// A sequence parameter set larger than any a picture needs (they are some tens of bytes).
std::string sps_too_large(std::uint64_t size) {
  return "a sequence parameter set of " + count_text(size, "bytes") + " (more than " +
         count_text(kNalBytesMax, "bytes") + ")";
}

// Whether `nal` (its two-byte header first) is a sequence parameter set of the base layer: the
// decoders pass over the units of other layers.
bool base_layer_sps_header(std::string_view head) {
  if (head.size() < 2) return false;
  const auto b0 = static_cast<std::uint8_t>(head[0]), b1 = static_cast<std::uint8_t>(head[1]);
  return ((b0 >> 1) & 0x3F) == 33 && (b0 & 1) == 0 && (b1 >> 3) == 0;
}

bool sequence_parameter_set(std::string_view nal) { return nal.size() > 2 && base_layer_sps_header(nal); }

// The NAL units of an hvcC configuration record.
bool read_hvcc(std::string_view p, std::vector<std::string>& out, Layout& l) {
  Bytes r(p);
  r.skip(22);
  const std::uint64_t arrays = r.be(1);
  for (std::uint64_t a = 0; a < arrays && r.ok(); ++a) {
    r.skip(1);
    const std::uint64_t n = r.be(2);
    if (r.ok() && n > r.left() / 2) {
      return refuse(l, "a coding configuration declares " + count_text(n, "parameter sets") + " in " +
                           count_text(r.left(), "bytes"));
    }
    for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
      const std::string_view nal = r.take(static_cast<std::size_t>(r.be(2)));
      if (sequence_parameter_set(nal) && nal.size() > kNalBytesMax) return refuse(l, sps_too_large(nal.size()));
      out.emplace_back(nal);
    }
  }
  return r.ok();
}

bool read_iprp(std::string_view p, Layout& l) {
  std::vector<Box> in_iprp, properties;
  if (!boxes_in(p, in_iprp)) return false;
  const Box* ipco = find(in_iprp, "ipco");
  if (ipco == nullptr || !boxes_in(ipco->payload, properties)) return false;
  for (const Box& ipma : in_iprp) {
    if (ipma.type != "ipma") continue;
    Bytes r(ipma.payload);
    const auto version = r.be(1);
    const bool wide = (r.be(3) & 1) != 0;
    const std::uint64_t entries = r.be(4);
    const std::size_t id_size = version < 1 ? 2 : 4;
    if (r.ok() && entries > r.left() / (id_size + 1)) {
      return refuse(l, "the property associations declare " + count_text(entries, "items") + " in " +
                           count_text(r.left(), "bytes"));
    }
    for (std::uint64_t e = 0; e < entries && r.ok(); ++e) {
      const auto id = static_cast<std::uint32_t>(r.be(static_cast<int>(id_size)));
      const std::uint64_t n = r.be(1);
      if (r.ok() && n > r.left() / (wide ? 2 : 1)) {
        return refuse(l, "an item's property associations declare " + count_text(n, "properties") + " in " +
                             count_text(r.left(), "bytes"));
      }
      for (std::uint64_t a = 0; a < n && r.ok(); ++a) {
        const std::uint64_t v = r.be(wide ? 2 : 1);
        const std::uint64_t index = v & (wide ? 0x7FFF : 0x7F);
        if (index == 0 || index > properties.size()) continue;
        const Box& prop = properties[index - 1];
        auto found = l.items.find(id);
        if (found == l.items.end()) continue;
        if (prop.type == "ispe") {
          Bytes s(prop.payload);
          s.skip(4);
          const auto w = static_cast<std::int64_t>(s.be(4));
          const auto h = static_cast<std::int64_t>(s.be(4));
          if (s.ok()) found->second.ispe = std::make_pair(w, h);
        } else if (prop.type == "hvcC") {
          found->second.hvcc = index;
          if (!l.configurations.contains(index) && !read_hvcc(prop.payload, l.configurations[index], l)) return false;
        }
      }
    }
    if (!r.ok()) return false;
  }
  return true;
}

// An item's data: its extents one after the other, each cut to the bytes that hold it (the file,
// or the meta box's idat; an extent of length 0 runs to their end). The data ends at the first
// extent that does not lie whole inside them. The file is read a block at a time, so that
// walking many small NAL units costs a read for each block, not for each unit.
class ItemData {
 public:
  ItemData(const HeifByteReader& read, const Layout& l, const Item& item) : read_(read), l_(l), in_idat_(item.in_idat) {
    const std::uint64_t limit = item.in_idat ? l.idat.size() : static_cast<std::uint64_t>(std::max<std::int64_t>(0, l.file_size));
    for (const Extent& e : item.extents) {
      if (e.offset >= limit) break;
      const std::uint64_t room = limit - e.offset;
      const std::uint64_t length = e.length == 0 ? room : std::min(e.length, room);
      starts_.push_back(size_);
      spans_.push_back({e.offset, length});
      size_ += length;
      if (length < e.length) break;
    }
  }

  std::uint64_t size() const { return size_; }
  // Where the data lies, span by span.
  const std::vector<Extent>& spans() const { return spans_; }

  // The `n` bytes at `offset` of the data (fewer at its end).
  std::string bytes(std::uint64_t offset, std::size_t n) {
    std::string out;
    if (offset >= size_) return out;
    std::size_t s = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
    for (; s < spans_.size() && out.size() < n; ++s) {
      const std::uint64_t within = offset + out.size() - starts_[s];
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - out.size(), spans_[s].length - within));
      const std::uint64_t at = spans_[s].offset + within;
      if (in_idat_) {
        out.append(l_.idat.substr(static_cast<std::size_t>(at), want));
      } else {
        const std::size_t before = out.size();
        append_from_file(at, want, out);
        if (out.size() - before < want) break;  // the file ended (it changed since its size was taken)
      }
    }
    return out;
  }

 private:
  static constexpr std::size_t kBlock = 4096;

  void append_from_file(std::uint64_t at, std::size_t want, std::string& out) {
    if (want > kBlock) {
      out += read_(static_cast<std::int64_t>(at), want);
      return;
    }
    if (at < block_at_ || at + want > block_at_ + block_.size()) {
      block_at_ = at;
      block_ = read_(static_cast<std::int64_t>(at), kBlock);
    }
    const std::uint64_t from = at - block_at_;
    if (from < block_.size()) out.append(block_, static_cast<std::size_t>(from), want);
  }

  const HeifByteReader& read_;
  const Layout& l_;
  bool in_idat_ = false;
  std::vector<Extent> spans_;
  std::vector<std::uint64_t> starts_;
  std::uint64_t size_ = 0;
  std::string block_;
  std::uint64_t block_at_ = 0;
};

// The sequence parameter sets in an item's coded data, wherever they stand: the decoder takes the
// data as NAL units one after the other, each after its size in four bytes, and reads every
// sequence parameter set among them (before the picture data, after it, behind a unit of any other
// type). Its cost is the data's: at most one unit for each four bytes.
bool in_band_parameter_sets(ItemData& data, std::vector<std::string>& out, Layout& l) {
  std::uint64_t at = 0;
  while (at <= data.size() && data.size() - at >= 4) {
    const std::string size_bytes = data.bytes(at, 4);
    if (size_bytes.size() < 4) break;
    Bytes s(size_bytes);
    const std::uint64_t size = s.be(4);
    if (size > data.size() - at - 4) break;  // a unit that runs past the data: the decoder refuses it
    if (size > 2) {
      const std::string head = data.bytes(at + 4, 2);
      if (head.size() < 2) break;
      if (base_layer_sps_header(head)) {
        if (size > kNalBytesMax) return refuse(l, sps_too_large(size));
        out.push_back(data.bytes(at + 4, static_cast<std::size_t>(size)));
      }
    }
    at += 4 + size;
  }
  return true;
}

struct Coded {
  std::int64_t width = 0, height = 0;              // the largest coded size of its parameter sets
  std::int64_t shown_width = 0, shown_height = 0;  // and the largest shown
  bool known = false;
};

// Adds what the sequence parameter sets among `nals` code to `c`; false (and the layout's fault)
// for one whose size cannot be read.
bool add_coded_sizes(const std::vector<std::string>& nals, Coded& c, Layout& l) {
  for (const std::string& nal : nals) {
    if (!sequence_parameter_set(nal)) continue;
    HevcCodedSize size;
    if (!hevc_sps_picture_size(nal, size)) return refuse(l, "a sequence parameter set whose picture size cannot be read");
    c.known = true;
    c.width = std::max(c.width, size.width);
    c.height = std::max(c.height, size.height);
    c.shown_width = std::max(c.shown_width, size.shown_width);
    c.shown_height = std::max(c.shown_height, size.shown_height);
  }
  return true;
}

void merge(Coded& into, const Coded& c) {
  if (!c.known) return;
  into.known = true;
  into.width = std::max(into.width, c.width);
  into.height = std::max(into.height, c.height);
  into.shown_width = std::max(into.shown_width, c.shown_width);
  into.shown_height = std::max(into.shown_height, c.shown_height);
}

std::string size_text(std::int64_t w, std::int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The grid item's own data: its tiles' rows and columns and the size of the picture they make.
struct Grid {
  std::int64_t rows = 0, columns = 0, width = 0, height = 0;
};

std::optional<Grid> read_grid(const HeifByteReader& read, const Layout& l, const Item& item) {
  const std::string data = ItemData(read, l, item).bytes(0, 12);
  Bytes r(data);
  r.skip(1);
  const bool wide = (r.be(1) & 1) != 0;
  Grid g;
  g.rows = static_cast<std::int64_t>(r.be(1)) + 1;
  g.columns = static_cast<std::int64_t>(r.be(1)) + 1;
  g.width = static_cast<std::int64_t>(r.be(wide ? 4 : 2));
  g.height = static_cast<std::int64_t>(r.be(wide ? 4 : 2));
  if (!r.ok()) return std::nullopt;
  return g;
}

}  // namespace

HeifCodedSizes read_heif_coded_sizes(const HeifByteReader& read, std::int64_t file_size) {
  HeifCodedSizes out;
  // The top-level boxes, up to the meta box.
  std::string meta_bytes;
  std::int64_t at = 0;
  for (int i = 0; i < kTopBoxesMax; ++i) {
    const std::string head = read(at, 16);
    if (head.size() < 8) return out;
    Bytes h(head);
    std::uint64_t size = h.be(4);
    const std::string_view type = h.take(4);
    std::size_t header = 8;
    if (size == 1) {
      size = h.be(8);
      header = 16;
    }
    if (!h.ok() || size < header || size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - at)) {
      return out;
    }
    if (type == "meta") {
      if (size > kMetaBytesMax) return out;
      meta_bytes = read(at + static_cast<std::int64_t>(header), static_cast<std::size_t>(size - header));
      if (meta_bytes.size() != size - header) return out;
      break;
    }
    if (size == 0) return out;
    at += static_cast<std::int64_t>(size);
  }
  if (meta_bytes.size() < 4) return out;
  std::vector<Box> in_meta;
  if (!boxes_in(std::string_view(meta_bytes).substr(4), in_meta)) return out;
  Layout l;
  l.file_size = file_size;
  const Box* pitm = find(in_meta, "pitm");
  const Box* iinf = find(in_meta, "iinf");
  const Box* iloc = find(in_meta, "iloc");
  const Box* iprp = find(in_meta, "iprp");
  if (pitm == nullptr || iinf == nullptr || iloc == nullptr || iprp == nullptr) return out;
  {
    Bytes p(pitm->payload);
    const auto version = p.be(1);
    p.skip(3);
    l.primary = static_cast<std::uint32_t>(p.be(version == 0 ? 2 : 4));
    if (!p.ok()) return out;
  }
  if (const Box* idat = find(in_meta, "idat")) l.idat = idat->payload;
  const Box* iref = find(in_meta, "iref");
  const bool followed = read_iinf(iinf->payload, l) && read_iloc(iloc->payload, l) &&
                        (iref == nullptr || read_iref(iref->payload, l)) && read_iprp(iprp->payload, l);
  if (l.fault) {
    out.fault = *l.fault;
    return out;
  }
  if (!followed) return out;
  // What each coding configuration's parameter sets code, once for all the items that share it.
  std::map<std::size_t, Coded> configured;
  for (const auto& [index, nals] : l.configurations) {
    if (!add_coded_sizes(nals, configured[index], l)) {
      out.fault = *l.fault;
      return out;
    }
  }
  // The coded data of the pictures is walked once for each place it lies, and in all no more
  // than the file holds: items that share their data share its walk, and data that adds up to
  // more than the file is no picture's.
  std::map<std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::pair<std::vector<std::string>, Coded>> walked;
  std::uint64_t walked_bytes = 0;
  // Every HEVC picture codes at most what its header gives. Some writers (libheif among them) give
  // the header size of a picture stored turned by a quarter as it is shown, its sides swapped:
  // the same pixels, so either reading of the header is taken.
  std::map<std::uint32_t, Coded> coded;
  std::set<std::string> allowed;
  for (const auto& [id, item] : l.items) {
    if (item.type != "hvc1") continue;
    Coded c;
    if (item.hvcc) merge(c, configured[*item.hvcc]);
    const std::vector<std::string>* in_band = nullptr;
    if (item.located) {
      ItemData data(read, l, item);
      std::vector<std::pair<std::uint64_t, std::uint64_t>> where;
      for (const Extent& e : data.spans()) where.emplace_back(e.offset + (item.in_idat ? 1ULL << 63 : 0), e.length);
      auto found = walked.find(where);
      if (found == walked.end()) {
        walked_bytes += data.size();
        if (walked_bytes > static_cast<std::uint64_t>(std::max<std::int64_t>(0, file_size))) {
          out.fault = "the pictures' coded data adds up to more than the file's " +
                      count_text(static_cast<std::uint64_t>(file_size), "bytes");
          return out;
        }
        std::pair<std::vector<std::string>, Coded> sets;
        if (!in_band_parameter_sets(data, sets.first, l) || !add_coded_sizes(sets.first, sets.second, l)) {
          out.fault = *l.fault;
          return out;
        }
        found = walked.emplace(std::move(where), std::move(sets)).first;
      }
      merge(c, found->second.second);
      in_band = &found->second.first;
    }
    coded[id] = c;
    if (!c.known || !item.ispe) continue;
    const auto [iw, ih] = *item.ispe;
    const bool fits = (c.shown_width <= iw && c.shown_height <= ih) || (c.shown_width <= ih && c.shown_height <= iw);
    if (!fits) {
      out.fault = "the coded picture is " + size_text(c.shown_width, c.shown_height) + ", larger than the " +
                  size_text(item.ispe->first, item.ispe->second) + " its header gives";
      return out;
    }
    // What the decoder may meet for this picture.
    if (item.hvcc) {
      for (const std::string& nal : l.configurations[*item.hvcc]) {
        if (sequence_parameter_set(nal)) allowed.insert(nal);
      }
    }
    if (in_band != nullptr) allowed.insert(in_band->begin(), in_band->end());
  }
  out.sequence_parameter_sets.assign(allowed.begin(), allowed.end());
  const auto primary = l.items.find(l.primary);
  if (primary == l.items.end()) return out;
  const Item& p = primary->second;
  if (p.type == "hvc1") {
    const Coded& c = coded[l.primary];
    out.coded_pixels = static_cast<double>(c.width) * static_cast<double>(c.height);
    return out;
  }
  if (p.type != "grid" || p.tiles.empty()) return out;
  const std::optional<Grid> grid = read_grid(read, l, p);
  if (!grid) return out;
  // The tiles take the places the first one's header size gives them: each must code exactly
  // that size, and together they must cover the picture.
  std::optional<std::pair<std::int64_t, std::int64_t>> tile_size;
  double tile_pixels = 0.0;
  for (const std::uint32_t id : p.tiles) {
    const auto tile = l.items.find(id);
    if (tile == l.items.end() || tile->second.type != "hvc1" || !tile->second.ispe) return out;
    const Coded& c = coded[id];
    const auto& ispe = *tile->second.ispe;
    if (!tile_size) tile_size = ispe;
    if (ispe != *tile_size) {
      out.fault = "the grid's tiles are of different sizes (" + size_text(tile_size->first, tile_size->second) + ", " +
                  size_text(ispe.first, ispe.second) + ")";
      return out;
    }
    if (c.known && (c.shown_width != ispe.first || c.shown_height != ispe.second)) {
      out.fault = "a tile of the grid is coded at " + size_text(c.shown_width, c.shown_height) + ", not the " +
                  size_text(ispe.first, ispe.second) + " its header gives";
      return out;
    }
    tile_pixels += static_cast<double>(std::max(c.width, ispe.first)) * static_cast<double>(std::max(c.height, ispe.second));
  }
  if (static_cast<std::int64_t>(p.tiles.size()) < grid->rows * grid->columns ||
      tile_size->first * grid->columns < grid->width || tile_size->second * grid->rows < grid->height) {
    out.fault = "the grid's " + std::to_string(grid->columns) + " x " + std::to_string(grid->rows) + " tiles of " +
                size_text(tile_size->first, tile_size->second) + " do not cover its " +
                size_text(grid->width, grid->height);
    return out;
  }
  out.coded_pixels = std::max(tile_pixels, static_cast<double>(grid->width) * static_cast<double>(grid->height));
  return out;
}

}  // namespace kestrix

namespace kestrix {

HeifCodedSizes read_heif_coded_sizes(std::string_view file) {
  return read_heif_coded_sizes(
      [file](std::int64_t offset, std::size_t n) {
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= file.size()) return std::string();
        return std::string(file.substr(static_cast<std::size_t>(offset), n));
      },
      static_cast<std::int64_t>(file.size()));
}

}  // namespace kestrix
