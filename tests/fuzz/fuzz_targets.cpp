/*
 * Runs arbitrary bytes through the picture and journal readers and throws PromiseBroken when two
 * readings of the same bytes disagree. fuzz_answer picks the reader by name. Picture input is
 * decoded in several ways, each attempt is boiled down to an Outcome, and the first whole decode
 * is the reference for the others. A refusal is an ordinary answer as long as the other ways
 * refuse with the same kind. Journal input goes through a temporary folder that is made once per
 * process and shared with prove_fuzz_journal_lines.
 */
#include "fuzz_targets.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <optional>
#include <system_error>
#include <memory>

#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/picture/heif_items.hpp"
#include "kestrix/picture/hevc_decoder.hpp"
#include "kestrix/picture/image_errors.hpp"
#include "kestrix/picture/image_file.hpp"
#include "kestrix/picture/image_library.hpp"

namespace kestrix::fuzz {

namespace {

// One way of decoding the bytes: the picture it gave (size, channels, samples) or its refusal.
struct Outcome {
  // Empty when the bytes were decoded. When it is set, the sizes are 0 and samples is empty.
  std::optional<ImageErrorKind> refused;
  std::string why;
  int width = 0, height = 0, channels = 0;
  std::vector<std::uint8_t> samples;
};

// Opens the bytes, lets decode fill the outcome, and holds the decoded size against the one the
// header gave before decoding. A header of 640x480 with a decode of 640x479 throws.
template <class Decode>
Outcome outcome_of(std::string_view bytes, Decode decode) {
  Outcome out;
  try {
    ImageFile f = ImageFile::from_bytes(std::string(bytes), "fuzz input");
    const ImageHeader header = f.header();
    decode(f, out);
    if (out.width != header.width || out.height != header.height) {
      throw PromiseBroken("the open gives " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                          ", the decode " + std::to_string(out.width) + "x" + std::to_string(out.height));
    }
  } catch (const PromiseBroken&) {
    // Caught ahead of the general handler, so a broken promise reaches the caller and is not
    // recorded as a refusal.
    throw;
  } catch (const std::exception& e) {
    // Drops whatever decode had already filled in: a band decode that fails after three bands must
    // compare equal to a whole decode that gave nothing.
    out = Outcome{};
    out.refused = image_error_class(e).kind;
    out.why = e.what();
  }
  return out;
}

Outcome whole(std::string_view bytes) {
  return outcome_of(bytes, [](ImageFile& f, Outcome& out) {
    RgbaImage im = f.decode();
    out.width = im.width;
    out.height = im.height;
    out.channels = im.channels;
    out.samples = std::move(im.rgba);
  });
}

// Keeps no samples, since those of a smaller picture cannot match the reference.
Outcome reduced(std::string_view bytes) {
  return outcome_of(bytes, [](ImageFile& f, Outcome& out) {
    const RgbaImage im = f.decode(DecodeOptions{17, 16, true});
    const ImageHeader& h = f.header();
    // The size is the picture's own (a reduced decode is smaller): only the verdict is compared.
    out.width = h.width;
    out.height = h.height;
    out.channels = im.channels;
  });
}

// Joins the bands into one buffer laid out like the samples of the whole decode, so that the two
// can be compared directly.
Outcome in_bands(std::string_view bytes, ImageFile::BandDecoder decoder) {
  return outcome_of(bytes, [decoder](ImageFile& f, Outcome& out) {
    int next_row = 0;
    f.decode_in_bands(
        [&](const RasterBand& band) {
          // Bands must follow each other without gap or overlap: after rows 0 to 15 the next one
          // has to start at row 16.
          if (band.first_row != next_row) throw PromiseBroken("a band out of order");
          out.width = band.width;
          out.height = band.height;
          out.channels = band.channels;
          const std::size_t row_bytes = static_cast<std::size_t>(band.width) * static_cast<std::size_t>(band.channels);
          for (int r = 0; r < band.rows; ++r) out.samples.insert(out.samples.end(), band.row(r), band.row(r) + row_bytes);
          next_row += band.rows;
        },
        decoder);
    // Finds a decoder that stops early, such as 48 rows for a height of 64. If no band came, both
    // numbers are 0 and the header check in outcome_of has to notice it.
    if (out.refused == std::nullopt && next_row != out.height) throw PromiseBroken("the bands leave rows out");
  });
}

std::string describe(const Outcome& o) {
  if (o.refused) return "refused (" + std::to_string(static_cast<int>(*o.refused)) + "): " + o.why;
  return "decoded " + std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.channels);
}

// Two refusals agree when their kinds do; the wording may differ. With samples false, the channel
// count is left out as well as the samples.
void require_same(const Outcome& reference, const Outcome& other, const char* form, bool samples) {
  const bool same = reference.refused == other.refused &&
                    (reference.refused || (reference.width == other.width && reference.height == other.height &&
                                           (!samples || (reference.channels == other.channels &&
                                                         reference.samples == other.samples))));
  if (!same) throw PromiseBroken(std::string(form) + " differs from the whole decode: " + describe(other) + " vs " + describe(reference));
}

// One value per thread, set by the latest picture_answer there. It is empty after a readable
// picture, and journal input leaves it as it was.
thread_local std::string t_last_refusal;

std::string picture_answer(std::string_view bytes) {
  const Outcome first = whole(bytes);
  // Stored before the comparisons, so the reason is there even when one of them throws.
  t_last_refusal = first.why;
  // The same decode again shows results that depend on leftover state and not on the bytes alone.
  require_same(first, whole(bytes), "a second whole decode", true);
  require_same(first, in_bands(bytes, ImageFile::BandDecoder::fastest), "the decode in bands", true);
  require_same(first, in_bands(bytes, ImageFile::BandDecoder::image_library), "the loader's decode in bands", true);
  require_same(first, reduced(bytes), "the reduced decode", false);
  if (first.refused) return "unreadable";
  return "readable " + std::to_string(first.width) + "x" + std::to_string(first.height);
}

std::string heif_structure_answer(std::string_view bytes) {
  const HeifByteReader read = [bytes](std::int64_t offset, std::size_t n) {
    // An offset outside the input gives an empty string, and a read across the end is cut short:
    // offset 8 with n = 4 in 10 bytes gives 2 bytes.
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= bytes.size()) return std::string();
    return std::string(bytes.substr(static_cast<std::size_t>(offset), n));
  };
  const HeifCodedSizes a = read_heif_coded_sizes(read, static_cast<std::int64_t>(bytes.size()));
  const HeifCodedSizes b = read_heif_coded_sizes(read, static_cast<std::int64_t>(bytes.size()));
  if (a.fault != b.fault || a.coded_pixels != b.coded_pixels) throw PromiseBroken("the HEIF structure reads differ");
  return picture_answer(bytes);
}

std::string hevc_answer(std::string_view bytes) {
  HevcCodedSize a, b;
  const bool ra = hevc_sps_picture_size(bytes, a);
  const bool rb = hevc_sps_picture_size(bytes, b);
  // The sizes are compared only when both reads succeeded.
  if (ra != rb || (ra && (a.width != b.width || a.height != b.height))) throw PromiseBroken("the SPS reads differ");
  return picture_answer(bytes);
}

// The journal's folders: a private log folder of this user with its key and the batch's record,
// and a "library" folder where the copy to read is written.
constexpr const char* kJournalName = "manifest_20240102_030405.jsonl";

struct JournalPlace {
  std::string logs, lib, private_copy, library_copy;
};

// The static is built on the first call and reused after that. If building it throws, the next
// call tries again.
const JournalPlace& journal_place() {
  static const JournalPlace place = [] {
    std::string root = (std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp");
    root += "/kestrix-fuzz-journal-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so the paths below can be put
    // together only after it.
    if (::mkdtemp(root.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    JournalPlace p{root + "/logs", root + "/lib", root + "/logs/" + kJournalName, root + "/lib/" + kJournalName};
    if (::mkdir(p.logs.c_str(), 0700) != 0 || ::mkdir(p.lib.c_str(), 0700) != 0) {
      throw std::system_error(errno, std::generic_category(), "mkdir");
    }
    // The key every seed's proven lines were proven with.
    std::string key(JournalKey::SIZE, '\0');
    // Computed, not random, so that proofs made in one process also hold in the next.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(0x5A ^ (i * 7));
    {
      // The inner block closes the stream, so the whole key is written before its mode is changed.
      std::ofstream out(p.logs + "/" + JOURNAL_KEY_FILE_NAME, std::ios::binary);
      out << key;
    }
    ::chmod((p.logs + "/" + JOURNAL_KEY_FILE_NAME).c_str(), 0600);
    write_source_record(source_record_path(p.private_copy), kJournalName, {});
    return p;
  }();
  return place;
}

// Each call overwrites the same library copy, so calls must not overlap. The copy is read twice
// and both reads have to agree.
std::string journal_answer(std::string_view bytes) {
  const JournalPlace& p = journal_place();
  {
    std::ofstream out(p.library_copy, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const TrustedJournal a = read_trusted_journal(p.private_copy, p.library_copy);
  const TrustedJournal b = read_trusted_journal(p.private_copy, p.library_copy);
  if (a.state != b.state || a.lines.size() != b.lines.size() || a.foreign_lines != b.foreign_lines) {
    throw PromiseBroken("two reads of one copy differ");
  }
  const std::string text(bytes);
  for (const JournalLine& l : a.lines) {
    // Lines may be left out but not made up or altered: each text given back must occur in the
    // input.
    if (text.find(l.text) == std::string::npos) throw PromiseBroken("a line given back is no line of the copy");
  }
  // A journal recognised as ours but without one usable line still counts as refused. Two own
  // lines beside one foreign line give "partly accepted".
  if (a.state != JournalTrust::ours || a.lines.empty()) return "refused";
  if (a.foreign_lines == 0 && !a.torn_last_line) return "accepted";
  return "partly accepted";
}

}  // namespace

std::string last_fuzz_refusal() { return t_last_refusal; }

// Proves lines with the key and journal name that journal_answer reads under, so a seed made here
// can be accepted there. The folder is created if this is its first use.
std::string prove_fuzz_journal_lines(std::string_view lines) {
  const std::shared_ptr<const JournalKey> key = JournalKey::read(journal_place().logs);
  if (!key) throw std::runtime_error("the fuzz journal's key cannot be read");
  return prove_journal_lines(lines, kJournalName, *key);
}

// "jpeg", "png", "tiff" and "bmp" have no branch of their own in fuzz_answer and share
// picture_answer; the other names each have one.
const std::vector<std::string>& fuzz_readers() {
  static const std::vector<std::string> readers = {"heif_structure", "hevc", "jpeg", "png", "tiff", "bmp", "journal_line"};
  return readers;
}

// Making the journal folder here lets a failed setup show at the start and not in the middle of an
// input.
void start_fuzz_targets() {
  initialize_image_library();
  (void)journal_place();
}

// An unknown reader name is not an error: its bytes are treated as a picture.
std::string fuzz_answer(std::string_view reader, std::string_view bytes) {
  if (reader == "heif_structure") return heif_structure_answer(bytes);
  if (reader == "hevc") return hevc_answer(bytes);
  if (reader == "journal_line") return journal_answer(bytes);
  return picture_answer(bytes);
}

}  // namespace kestrix::fuzz
