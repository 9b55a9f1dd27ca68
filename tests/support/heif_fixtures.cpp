/*
 * Builds small HEIF files for tests in two stages. The encoder of libheif codes each tile as a
 * file of its own, and the box reader here takes that file's properties and coded bytes out again.
 * The tiles then become items, joined by a grid item when there is more than one, and are laid out
 * as a new file whose boxes are written by hand. In between, the fixture's settings decide which
 * properties are dropped, replaced or added. The samples are computed from their position alone,
 * and failures surface as std::runtime_error.
 */
#include "support/heif_fixtures.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::test {

namespace {

// Turns the library's error codes into exceptions, so a failed step ends the fixture at once. A
// null message is replaced by an empty string because a std::string cannot be built from null.
void check(const heif_error& e, const char* what) {
  if (e.code != heif_error_Ok) {
    throw std::runtime_error(std::string(what) + ": " + (e.message != nullptr ? e.message : ""));
  }
}

// ---- writing boxes ----

void put_u8(std::string& s, unsigned v) { s.push_back(static_cast<char>(v & 0xFF)); }
// Big-endian, as box fields are: the high byte goes first, and put_u8 masks off whatever lies
// above it. 0x1234 gives the bytes 12 34.
void put_u16(std::string& s, unsigned v) {
  put_u8(s, v >> 8);
  put_u8(s, v);
}
void put_u32(std::string& s, std::uint32_t v) {
  put_u16(s, v >> 16);
  put_u16(s, v & 0xFFFF);
}

// The size field counts its own four bytes and the four of the type, hence the 8: a one-byte
// payload gives a box of size 9. `type` must be exactly four characters, since it is appended as
// it stands.
std::string box(std::string_view type, std::string_view payload) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(8 + payload.size()));
  out.append(type);
  out.append(payload);
  return out;
}

// A full box is a plain box whose payload begins with one byte of version and three of flags:
// version 2 with flags 1 is written as 02 00 00 01.
std::string full_box(std::string_view type, unsigned version, std::uint32_t flags, std::string_view payload) {
  std::string body;
  put_u32(body, (static_cast<std::uint32_t>(version) << 24) | (flags & 0xFFFFFF));
  body.append(payload);
  return box(type, body);
}

// ---- reading the boxes the encoder wrote ----

struct Box {
  // The views point into the bytes that were parsed, so those must outlive the Box; only the type
  // is a copy. The payload of a full box still begins with its four bytes of version and flags,
  // which readers step over themselves.
  std::string type;
  std::string_view whole;    // header and payload
  std::string_view payload;  // after the header (and a full box's version and flags, for `full`)
  std::size_t payload_at = 0;  // offset of the payload in the file
};

// Reads `bytes` bytes as one big-endian number, so 01 F4 gives 500, and a width of 0 gives 0. The
// cast to an unsigned byte matters: where char is signed, a byte of 0x80 or more would otherwise
// fill the upper bits with ones.
std::uint64_t get_be(std::string_view b, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > b.size()) throw std::runtime_error("box cut short");
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Splits `data` into the boxes that lie side by side in it, without going into them; callers
// descend by passing a payload back in. Fewer than eight bytes left at the end cannot hold a
// header and are ignored.
std::vector<Box> children(std::string_view data, std::size_t data_at) {
  std::vector<Box> out;
  std::size_t at = 0;
  while (at + 8 <= data.size()) {
    std::uint64_t size = get_be(data, at, 4);
    std::size_t header = 8;
    // Two sizes are special in the box format: 1 means that the real size follows the type in
    // eight bytes, making the header 16 bytes long, and 0 means that the box runs to the end of
    // its container.
    if (size == 1) {
      size = get_be(data, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    // A size smaller than the header would stop the loop from moving forward properly, and one
    // past the end would give a shortened view.
    if (size < header || at + size > data.size()) throw std::runtime_error("bad box size");
    Box b;
    b.type = std::string(data.substr(at + 4, 4));
    b.whole = data.substr(at, size);
    b.payload = data.substr(at + header, size - header);
    b.payload_at = data_at + at + header;
    out.push_back(b);
    at += size;
  }
  return out;
}

// The first match wins. The result refers into `boxes`, so the vector has to be a named variable
// that lives as long as the reference is used.
const Box& child(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& b : boxes) {
    if (b.type == type) return b;
  }
  throw std::runtime_error("no " + std::string(type) + " box");
}

// The one coded picture of a file the encoder wrote: its properties (whole boxes, in
// association order, with whether each is essential) and its coded data.
struct CodedPicture {
  // These are copies, so the picture stays valid after the file it was read from is gone, as when
  // the caller passes a temporary.
  std::vector<std::pair<std::string, bool>> properties;  // box bytes, essential
  std::string data;
};

CodedPicture read_coded_picture(const std::string& file) {
  const std::vector<Box> top = children(file, 0);
  const Box& meta = child(top, "meta");
  // The meta box is a full box: its children start after four bytes of version and flags.
  const std::vector<Box> in_meta = children(meta.payload.substr(4), meta.payload_at + 4);
  // The two-byte item id sits after the version and flags, the layout of a version 0 `pitm`.
  const std::uint32_t primary = static_cast<std::uint32_t>(get_be(child(in_meta, "pitm").payload, 4, 2));
  const Box& iprp = child(in_meta, "iprp");
  const std::vector<Box> in_iprp = children(iprp.payload, iprp.payload_at);
  const Box& ipco = child(in_iprp, "ipco");
  const std::vector<Box> properties = children(ipco.payload, ipco.payload_at);
  CodedPicture out;
  {
    const std::string_view p = child(in_iprp, "ipma").payload;
    const unsigned version = static_cast<unsigned>(get_be(p, 0, 1));
    // The lowest flag bit of `ipma` selects associations of two bytes instead of one.
    const bool wide = (get_be(p, 1, 3) & 1) != 0;
    std::size_t at = 4;
    const std::uint64_t entries = get_be(p, at, 4);
    at += 4;
    for (std::uint64_t e = 0; e < entries; ++e) {
      const int id_bytes = version < 1 ? 2 : 4;
      const std::uint64_t item = get_be(p, at, id_bytes);
      at += static_cast<std::size_t>(id_bytes);
      const std::uint64_t count = get_be(p, at, 1);
      at += 1;
      for (std::uint64_t a = 0; a < count; ++a) {
        const std::uint64_t v = get_be(p, at, wide ? 2 : 1);
        at += wide ? 2 : 1;
        // The top bit says whether the property is essential and the rest is its index: in the
        // one-byte form 0x83 is essential, index 3.
        const bool essential = (v >> (wide ? 15 : 7)) != 0;
        const std::uint64_t index = v & (wide ? 0x7FFF : 0x7F);
        // Indexes count from 1 and 0 stands for no property, so index 3 is properties[2]. Entries
        // of other items are still read in full, because that is what moves `at` to the next one.
        if (item == primary && index > 0 && index <= properties.size()) {
          out.properties.emplace_back(std::string(properties[index - 1].whole), essential);
        }
      }
    }
  }
  {
    const std::string_view p = child(in_meta, "iloc").payload;
    const unsigned version = static_cast<unsigned>(get_be(p, 0, 1));
    std::size_t at = 4;
    // The widths of the fields that follow are packed two to a byte, four bits each: 0x44 means
    // offsets and lengths of four bytes. A width of 0 means that the field is absent and counts as
    // 0.
    const int offset_size = static_cast<int>(get_be(p, at, 1) >> 4);
    const int length_size = static_cast<int>(get_be(p, at, 1) & 15);
    const int base_size = static_cast<int>(get_be(p, at + 1, 1) >> 4);
    const int index_size = version >= 1 ? static_cast<int>(get_be(p, at + 1, 1) & 15) : 0;
    at += 2;
    // From version 2 on, both the item count and the item ids take four bytes.
    const int id_bytes = version < 2 ? 2 : 4;
    const std::uint64_t items = get_be(p, at, id_bytes);
    at += static_cast<std::size_t>(id_bytes);
    for (std::uint64_t i = 0; i < items; ++i) {
      const std::uint64_t item = get_be(p, at, id_bytes);
      at += static_cast<std::size_t>(id_bytes);
      // The construction method is stepped over, not looked at: offsets are taken as counted from
      // the start of the file.
      if (version >= 1) at += 2;  // construction method
      at += 2;                    // data reference
      const std::uint64_t base = base_size > 0 ? get_be(p, at, base_size) : 0;
      at += static_cast<std::size_t>(base_size);
      const std::uint64_t extents = get_be(p, at, 2);
      at += 2;
      for (std::uint64_t x = 0; x < extents; ++x) {
        at += static_cast<std::size_t>(index_size);
        const std::uint64_t offset = offset_size > 0 ? get_be(p, at, offset_size) : 0;
        at += static_cast<std::size_t>(offset_size);
        const std::uint64_t length = get_be(p, at, length_size);
        at += static_cast<std::size_t>(length_size);
        // An item may be stored in several extents; appending them in order gives its data in one
        // piece.
        if (item == primary) {
          if (base + offset + length > file.size()) throw std::runtime_error("extent past the end");
          out.data.append(file, base + offset, length);
        }
      }
    }
  }
  // Also catches a primary item that has no entry in `iloc`.
  if (out.data.empty()) throw std::runtime_error("the encoder wrote no coded data");
  return out;
}

// The NAL units of an hvcC property box (whole box bytes), and the box rebuilt with them.
struct Configuration {
  // Kept as raw bytes and written back unchanged, since only the parameter set arrays are of
  // interest here.
  std::string record;  // the 22 bytes before its arrays
  std::vector<std::pair<unsigned, std::vector<std::string>>> arrays;  // the array's first byte, its units
};

// Expects the whole box with its plain 8-byte header. After the 22-byte record come the number of
// arrays and, for each array, its head byte, a two-byte unit count and the units, each after a
// two-byte length.
Configuration read_configuration(std::string_view box_bytes) {
  const std::string_view p = box_bytes.substr(8);
  Configuration c;
  c.record = std::string(p.substr(0, 22));
  std::size_t at = 22;
  const std::uint64_t arrays = get_be(p, at, 1);
  at += 1;
  for (std::uint64_t a = 0; a < arrays; ++a) {
    const unsigned head = static_cast<unsigned>(get_be(p, at, 1));
    const std::uint64_t n = get_be(p, at + 1, 2);
    at += 3;
    std::vector<std::string> units;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t size = get_be(p, at, 2);
      units.emplace_back(p.substr(at + 2, size));
      at += 2 + size;
    }
    c.arrays.emplace_back(head, std::move(units));
  }
  return c;
}

// The reverse of read_configuration. Counts and lengths are taken from the vectors, so a unit may
// be swapped for one of another length and the box still adds up.
std::string configuration_box(const Configuration& c) {
  std::string p = c.record;
  put_u8(p, static_cast<unsigned>(c.arrays.size()));
  for (const auto& [head, units] : c.arrays) {
    put_u8(p, head);
    put_u16(p, static_cast<unsigned>(units.size()));
    for (const std::string& u : units) {
      put_u16(p, static_cast<unsigned>(u.size()));
      p += u;
    }
  }
  return box("hvcC", p);
}

// HEVC's NAL unit types for sequence and picture parameter sets. They are compared with the low
// six bits of an array's first byte, as the bits above carry other information.
constexpr unsigned kSpsType = 33;
constexpr unsigned kPpsType = 34;

// ---- the pictures ----

// A sample of channel `c` at (x, y) of the whole picture, in 0..max: a gradient that differs
// per channel and noise on top, so that any turn or mirror shows.
unsigned sample_at(int x, int y, int c, int w, int h, unsigned max) {
  // A hash of position and channel in unsigned arithmetic, which wraps in a defined way, so the
  // noise does not change from run to run.
  std::uint32_t v = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(c + 1) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  const double noise = static_cast<double>(v & 0xFFFF) / 65535.0;
  // Each ramp goes from 0 to 1 across the whole picture. For the third channel of a 64 x 48
  // picture the last sample has 63 + 2 * 47 = 157, which equals 64 + 2 * 48 - 3. The max with 1
  // avoids a division by zero when a side is one sample long.
  double ramp = 0.0;
  switch (c) {
    case 0: ramp = static_cast<double>(x) / std::max(1, w - 1); break;
    case 1: ramp = static_cast<double>(y) / std::max(1, h - 1); break;
    default: ramp = static_cast<double>(x + 2 * y) / std::max(1, w + 2 * h - 3); break;
  }
  // The weights keep the value between 0.1 and 0.9 of the range, so nothing clips: with 10 bits
  // (max 1023) samples lie between 102 and 921.
  const double value = 0.1 + 0.55 * ramp + 0.25 * noise;
  return static_cast<unsigned>(value * max + 0.5);
}

// The tile at (left, top) of `tile_w` x `tile_h` of the whole picture, coded by the library's
// encoder as a file of its own.
std::string encode_tile(const HeifFixture& shape, int left, int top, int tile_w, int tile_h) {
  // Each library object is handed to a unique_ptr as soon as it exists, so a check that throws
  // later leaks nothing. The encoder is declared after the context and is therefore released
  // before it.
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_encoder* raw_encoder = nullptr;
  check(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw_encoder), "no HEVC encoder");
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(raw_encoder, heif_encoder_release);
  check(heif_encoder_set_lossy_quality(encoder.get(), shape.quality), "quality");
  const char* chroma = shape.chroma == HeifChroma::c420 ? "420" : shape.chroma == HeifChroma::c422 ? "422" : "444";
  check(heif_encoder_set_parameter(encoder.get(), "chroma", chroma), "chroma");

  heif_image* raw_image = nullptr;
  check(heif_image_create(tile_w, tile_h, heif_colorspace_RGB, heif_chroma_444, &raw_image), "image");
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
  const heif_channel planes[3] = {heif_channel_R, heif_channel_G, heif_channel_B};
  const unsigned max = (1u << shape.bit_depth) - 1;
  for (int c = 0; c < 3; ++c) {
    check(heif_image_add_plane(image.get(), planes[c], tile_w, tile_h, shape.bit_depth), "plane");
    int stride = 0;
    // The stride is in bytes and may exceed the width of a row. For more than 8 bits the row is
    // therefore found on the byte pointer first, and only then is it treated as 16-bit samples.
    std::uint8_t* p = heif_image_get_plane(image.get(), planes[c], &stride);
    for (int y = 0; y < tile_h; ++y) {
      for (int x = 0; x < tile_w; ++x) {
        // Position and size are those of the whole picture, not of the tile, so the tiles of a
        // grid join into the same picture that a single tile would hold.
        const unsigned v = sample_at(left + x, top + y, c, shape.width, shape.height, max);
        if (shape.bit_depth > 8) {
          reinterpret_cast<std::uint16_t*>(p + static_cast<std::ptrdiff_t>(y) * stride)[x] = static_cast<std::uint16_t>(v);
        } else {
          p[static_cast<std::ptrdiff_t>(y) * stride + x] = static_cast<std::uint8_t>(v);
        }
      }
    }
  }
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                  heif_encoding_options_free);
  options->macOS_compatibility_workaround = 0;
  std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> nclx(heif_nclx_color_profile_alloc(),
                                                                                   heif_nclx_color_profile_free);
  // The options keep only a pointer to `nclx`, which is why it is declared outside this block: it
  // has to live until the encoding below is done. kept_properties later drops a `colr` box,
  // leaving the description to the coded stream.
  if (shape.colour_only_in_stream) {
    check(heif_nclx_color_profile_set_color_primaries(nclx.get(), 1), "primaries");
    check(heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), 1), "transfer");
    check(heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), 1), "matrix");
    nclx->full_range_flag = 1;
    options->output_nclx_profile = nclx.get();
    check(heif_image_set_nclx_color_profile(image.get(), nclx.get()), "colour description");
  }
  check(heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), nullptr), "encode");
  std::string out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  // The library takes a plain function pointer, so the lambda captures nothing and reaches `out`
  // through the user pointer. It appends, so output arriving in several pieces is joined.
  writer.write = [](heif_context*, const void* data, size_t size, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
  };
  check(heif_context_write(ctx.get(), &writer, &out), "write");
  return out;
}

// An item of the file being laid out.
struct Item {
  std::uint16_t id = 0;
  std::string type;
  bool hidden = false;
  std::string data;
  std::vector<std::pair<std::string, bool>> properties;
};

std::string ispe(int w, int h) {
  std::string p;
  put_u32(p, static_cast<std::uint32_t>(w));
  put_u32(p, static_cast<std::uint32_t>(h));
  return full_box("ispe", 0, 0, p);
}

// Writes `ftyp`, `meta` and `mdat` in that order. `primary` must be the id of one of the items,
// and the order of `items` is also the order of their data in `mdat`.
std::string lay_out(const std::vector<Item>& items, std::uint16_t primary) {
  std::string ftyp_payload = "heic";
  put_u32(ftyp_payload, 0);
  ftyp_payload += "mif1heic";
  const std::string ftyp = box("ftyp", ftyp_payload);

  std::string hdlr_payload;
  put_u32(hdlr_payload, 0);
  hdlr_payload += "pict";
  for (int i = 0; i < 3; ++i) put_u32(hdlr_payload, 0);
  hdlr_payload.push_back('\0');
  std::string pitm_payload;
  put_u16(pitm_payload, primary);

  std::string iinf_payload;
  put_u16(iinf_payload, static_cast<unsigned>(items.size()));
  for (const Item& it : items) {
    // Version 2 entries carry the four-character item type; the zero byte after it ends an empty
    // item name. Flag 1 marks the item as hidden.
    std::string infe;
    put_u16(infe, it.id);
    put_u16(infe, 0);
    infe += it.type;
    infe.push_back('\0');
    iinf_payload += full_box("infe", 2, it.hidden ? 1 : 0, infe);
  }

  std::string iref_payload;
  for (const Item& it : items) {
    if (it.type != "grid") continue;
    std::string dimg;
    put_u16(dimg, it.id);
    // Every item other than the grid counts as one of its tiles, and their order here is the order
    // in which they fill the grid. A 2 x 2 grid with id 5 writes 5, 4, then 1 2 3 4.
    put_u16(dimg, static_cast<unsigned>(items.size() - 1));
    for (const Item& tile : items) {
      if (tile.id != it.id) put_u16(dimg, tile.id);
    }
    iref_payload += box("dimg", dimg);
  }

  // Properties the items share (the tiles' sizes, mostly their coding set-ups too) are stored once.
  std::string ipco_payload;
  std::map<std::string, unsigned> index_of;
  for (const Item& it : items) {
    for (const auto& p : it.properties) {
      // The index is the map's size before the insertion plus one, so it follows first appearance,
      // not the map's sorted order, and matches the box's place in `ipco`. Bytes seen before
      // insert nothing and are not stored again.
      if (index_of.emplace(p.first, static_cast<unsigned>(index_of.size() + 1)).second) ipco_payload += p.first;
    }
  }
  if (index_of.size() > 0x7FFF) throw std::runtime_error("too many properties");
  // One byte leaves 7 bits for the index, so the 128th distinct property switches all associations
  // to two bytes, whose 15 bits set the limit checked above.
  const bool wide = index_of.size() > 0x7F;
  std::string ipma_payload;
  put_u32(ipma_payload, static_cast<std::uint32_t>(items.size()));
  for (const Item& it : items) {
    put_u16(ipma_payload, it.id);
    put_u8(ipma_payload, static_cast<unsigned>(it.properties.size()));
    for (const auto& [bytes, essential] : it.properties) {
      const unsigned index = index_of.at(bytes);
      if (wide) {
        put_u16(ipma_payload, (essential ? 0x8000u : 0u) | index);
      } else {
        put_u8(ipma_payload, (essential ? 0x80u : 0u) | index);
      }
    }
  }
  const std::string iprp = box("iprp", box("ipco", ipco_payload) + full_box("ipma", 0, wide ? 1 : 0, ipma_payload));

  // The item locations have a fixed size, so the meta box is laid out once to learn where the
  // data starts, then again with the offsets.
  auto meta_with = [&](std::uint32_t data_at) {
    std::string iloc_payload;
    put_u8(iloc_payload, 0x44);  // 4-byte offsets and lengths
    put_u8(iloc_payload, 0x00);  // no base offset
    put_u16(iloc_payload, static_cast<unsigned>(items.size()));
    // Moves through the items just as the loop that fills `mdat` does; the two must keep the same
    // order or the offsets point at another item's data.
    std::uint32_t at = data_at;
    for (const Item& it : items) {
      put_u16(iloc_payload, it.id);
      // Data reference 0 means this same file; the 1 after it is the number of extents.
      put_u16(iloc_payload, 0);
      put_u16(iloc_payload, 1);
      put_u32(iloc_payload, at);
      put_u32(iloc_payload, static_cast<std::uint32_t>(it.data.size()));
      at += static_cast<std::uint32_t>(it.data.size());
    }
    std::string inner = full_box("hdlr", 0, 0, hdlr_payload) + full_box("pitm", 0, 0, pitm_payload) +
                        full_box("iloc", 0, 0, iloc_payload) + full_box("iinf", 0, 0, iinf_payload);
    // A file with a single picture has no references, so it gets no `iref` at all.
    if (!iref_payload.empty()) inner += full_box("iref", 0, 0, iref_payload);
    inner += iprp;
    return full_box("meta", 0, 0, inner);
  };
  const std::size_t meta_size = meta_with(0).size();
  // The 8 is the header of `mdat`, which stands between the meta box and the data. `ftyp` takes 24
  // bytes, so with a meta box of 400 bytes the first item starts at 432.
  const std::string meta = meta_with(static_cast<std::uint32_t>(ftyp.size() + meta_size + 8));
  std::string mdat_payload;
  for (const Item& it : items) mdat_payload += it.data;
  return ftyp + meta + box("mdat", mdat_payload);
}

// The transformations of `shape`, as properties in the order they apply.
std::vector<std::pair<std::string, bool>> transformations(const HeifFixture& shape) {
  std::vector<std::pair<std::string, bool>> out;
  std::string irot;
  if (shape.rotation % 360 != 0) {
    std::string p;
    // `irot` stores quarter turns in two bits: 270 gives 3, and so does -90, since -1 & 3 is 3.
    put_u8(p, static_cast<unsigned>((shape.rotation / 90) & 3));
    irot = box("irot", p);
  }
  std::string imir;
  if (shape.mirror != HeifMirror::none) {
    std::string p;
    put_u8(p, shape.mirror == HeifMirror::left_right ? 0 : 1);
    imir = box("imir", p);
  }
  // At most one of the two mirror lines applies, which places the mirror on the right side of the
  // rotation. Both are marked essential, so a reader that does not know them may not just ignore
  // them.
  if (shape.mirror_first && !imir.empty()) out.emplace_back(imir, true);
  if (!irot.empty()) out.emplace_back(irot, true);
  if (!shape.mirror_first && !imir.empty()) out.emplace_back(imir, true);
  return out;
}

// Keeps the encoder's order and essential marks for everything it lets through.
std::vector<std::pair<std::string, bool>> kept_properties(const HeifFixture& shape, const CodedPicture& coded) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& p : coded.properties) {
    const std::string_view type = std::string_view(p.first).substr(4, 4);
    if (type == "colr" && shape.colour_only_in_stream) continue;
    // The library's encoder writes none of these; ours come from the shape.
    if (type == "irot" || type == "imir" || type == "clap") continue;
    out.push_back(p);
  }
  return out;
}

}  // namespace

std::string make_heif_fixture(const HeifFixture& shape) {
  // The tests for less than 1 come first, so the remainders never divide by zero.
  if (shape.columns < 1 || shape.rows < 1 || shape.width % shape.columns != 0 || shape.height % shape.rows != 0) {
    throw std::runtime_error("the tiles do not split the picture evenly");
  }
  const bool grid = shape.columns * shape.rows > 1;
  const int tile_w = shape.width / shape.columns;
  const int tile_h = shape.height / shape.rows;
  std::vector<Item> items;
  std::uint16_t id = 1;
  std::vector<std::pair<std::string, bool>> grid_colour;
  // The sequence parameter set the configurations give in place of the pictures' own.
  std::string configured_sps;
  if (shape.configured_sps_width > 0 && shape.configured_sps_height > 0) {
    HeifFixture other = shape;
    other.width = shape.configured_sps_width;
    other.height = shape.configured_sps_height;
    // One tile, because heif_fixture_sps codes only the first tile and the set has to describe the
    // full configured size.
    other.columns = other.rows = 1;
    configured_sps = heif_fixture_sps(other);
  }
  for (int r = 0; r < shape.rows; ++r) {
    for (int c = 0; c < shape.columns; ++c) {
      const CodedPicture coded = read_coded_picture(encode_tile(shape, c * tile_w, r * tile_h, tile_w, tile_h));
      Item tile;
      // Ids run from 1, row by row from the top left, which is the order that the grid needs its
      // tiles in.
      tile.id = id++;
      tile.type = "hvc1";
      // Tiles of a grid are hidden so that only the assembled picture is offered for display.
      tile.hidden = grid;
      tile.properties = kept_properties(shape, coded);
      // The picture's own sequence parameter set, and its picture parameter sets after it (a
      // decoder drops those of a sequence parameter set that another of its id replaced).
      std::string own;
      if (!configured_sps.empty()) {
        std::string own_pps;
        for (auto& prop : tile.properties) {
          if (std::string_view(prop.first).substr(4, 4) != "hvcC") continue;
          Configuration config = read_configuration(prop.first);
          for (auto& [head, units] : config.arrays) {
            for (std::string& u : units) {
              // substr(2) takes off the unit's two-byte header, since heif_fixture_nal writes one
              // itself. Picture parameter sets are gathered apart so that they follow the sequence
              // parameter set whatever the order of the arrays.
              if ((head & 0x3F) == kPpsType) own_pps += heif_fixture_nal(kPpsType, u.substr(2));
              if ((head & 0x3F) != kSpsType) continue;
              // Has to happen before `u` is overwritten below. Only the first sequence parameter
              // set is kept for the data, while each one in the configuration is replaced.
              if (own.empty()) own = heif_fixture_nal(kSpsType, u.substr(2));
              u = configured_sps;
            }
          }
          prop.first = configuration_box(config);
        }
        if (shape.own_pps_in_data) own += own_pps;
      }
      // With no configured set `own` is empty, and the data is just the coded picture between the
      // leading and trailing units.
      tile.data = shape.leading_nals + (shape.own_sps_after_data ? coded.data + own : own + coded.data) +
                  shape.trailing_nals;
      if (shape.header_width > 0 || shape.header_height > 0) {
        for (auto& prop : tile.properties) {
          if (std::string_view(prop.first).substr(4, 4) == "ispe") {
            // Either side may be given alone; the other then keeps the tile's real size.
            prop.first = ispe(shape.header_width > 0 ? shape.header_width : tile_w,
                              shape.header_height > 0 ? shape.header_height : tile_h);
          }
        }
      }
      // The grid takes its colour and bit depth properties from the first tile that has some.
      if (grid && grid_colour.empty()) {
        for (const auto& p : tile.properties) {
          const std::string_view type = std::string_view(p.first).substr(4, 4);
          if (type == "colr" || type == "pixi") grid_colour.push_back(p);
        }
      }
      // In a grid the transformations belong to the grid item; on the tiles they would turn each
      // one in its place instead of the whole picture.
      if (!grid) {
        for (auto& t : transformations(shape)) tile.properties.push_back(std::move(t));
      }
      items.push_back(std::move(tile));
    }
  }
  std::uint16_t primary = 1;
  if (grid) {
    Item g;
    // After the loop `id` is the next free one: six tiles use 1 to 6 and the grid becomes 7.
    g.id = id;
    primary = id;
    g.type = "grid";
    // Version 0, then flags 0, which select 16-bit fields for the width and height written below.
    put_u8(g.data, 0);
    put_u8(g.data, 0);
    // Rows and columns are stored less one, so 2 rows of 3 columns give the bytes 1 and 2.
    put_u8(g.data, static_cast<unsigned>(shape.rows - 1));
    put_u8(g.data, static_cast<unsigned>(shape.columns - 1));
    // The grid's default size follows the size the tiles claim, not the one coded: two columns
    // with a header width of 40 make a grid 80 wide.
    const int cell_w = shape.header_width > 0 ? shape.header_width : tile_w;
    const int cell_h = shape.header_height > 0 ? shape.header_height : tile_h;
    const int grid_w = shape.grid_width > 0 ? shape.grid_width : cell_w * shape.columns;
    const int grid_h = shape.grid_height > 0 ? shape.grid_height : cell_h * shape.rows;
    put_u16(g.data, static_cast<unsigned>(grid_w));
    put_u16(g.data, static_cast<unsigned>(grid_h));
    g.properties.emplace_back(ispe(grid_w, grid_h), false);
    for (const auto& p : grid_colour) g.properties.push_back(p);
    for (auto& t : transformations(shape)) g.properties.push_back(std::move(t));
    items.push_back(std::move(g));
  }
  return lay_out(items, primary);
}

std::string heif_fixture_nal(int type, const std::string& payload) {
  std::string out;
  // The size counts the two header bytes but not itself: a payload of 10 bytes gives a size of 12
  // and 16 bytes in all. The type sits one bit up in the first header byte, so 33 becomes 0x42.
  put_u32(out, static_cast<std::uint32_t>(payload.size() + 2));
  put_u8(out, static_cast<unsigned>(type) << 1);
  put_u8(out, 1);  // layer 0, temporal id 0
  return out + payload;
}

// Runs a real encoding on each call and returns the first such unit found in the `hvcC` box.
std::string heif_fixture_sps(const HeifFixture& shape) {
  const int tile_w = shape.width / shape.columns;
  const int tile_h = shape.height / shape.rows;
  const CodedPicture coded = read_coded_picture(encode_tile(shape, 0, 0, tile_w, tile_h));
  for (const auto& prop : coded.properties) {
    if (std::string_view(prop.first).substr(4, 4) != "hvcC") continue;
    for (const auto& [head, units] : read_configuration(prop.first).arrays) {
      if ((head & 0x3F) == kSpsType && !units.empty()) return units.front();
    }
  }
  throw std::runtime_error("the encoder wrote no sequence parameter set");
}

// Rebuilds the meta box around the replacement, so its size is right again, and copies the other
// top-level boxes unchanged. Item locations are not recomputed: they count from the start of the
// file, so a replacement as long as the old box keeps them in step. If no child has the type,
// nothing is replaced or added.
std::string heif_with_meta_box(const std::string& file, const std::string& replacement) {
  const std::string_view type = std::string_view(replacement).substr(4, 4);
  const std::vector<Box> top = children(file, 0);
  std::string out;
  for (const Box& b : top) {
    if (b.type != "meta") {
      out.append(b.whole);
      continue;
    }
    std::string inner;
    for (const Box& in : children(b.payload.substr(4), b.payload_at + 4)) {
      inner += in.type == type ? replacement : std::string(in.whole);
    }
    out += full_box("meta", 0, 0, inner);
  }
  return out;
}

std::string heif_full_box(const std::string& type, unsigned version, const std::string& payload) {
  return full_box(type, version, 0, payload);
}

// A quarter turn either way swaps the sides, so 64 x 48 at 90 or 270 degrees is 48 wide; a half
// turn or a mirror keeps them. Sizes claimed by the header or the grid are not considered.
int heif_fixture_upright_width(const HeifFixture& shape) {
  return shape.rotation % 180 != 0 ? shape.height : shape.width;
}

int heif_fixture_upright_height(const HeifFixture& shape) {
  return shape.rotation % 180 != 0 ? shape.width : shape.height;
}

}  // namespace kestrix::test
