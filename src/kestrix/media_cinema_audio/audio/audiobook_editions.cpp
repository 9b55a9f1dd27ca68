/*
 * Turns probed audio files into edition records, carries those records through JSON, and derives
 * the key that ranks them. The builder sorts the rows first, because the first row in that order
 * supplies the representative path and the first usable tags supply the labels. Its averages,
 * formats, sizes and file count are what the scoring function reads later. The JSON writer, the
 * JSON reader and the equality operator list the same ten fields, so a new field has to be added
 * to all three.
 */
#include "kestrix/media_cinema_audio/audio/audiobook_editions.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {
namespace {

// Entries must be lower case, since folder names are folded with unicode_lower before the lookup.
const std::set<std::string, std::less<>> GENERIC_FOLDER_NAMES = {
    "unknown author", "audio", "audiobooks", "media", "downloads", "unknown album", "audiolivros"};

std::string_view name_without_extension(std::string_view name) {
  // Cuts by length and returns a view into `name`, so the caller's text must outlive the result.
  return name.substr(0, name.size() - name_extension(name).size());
}

// Rounded to the nearest whole number, an exact half to the even neighbour.
std::int64_t round_half_to_even(double value) {
  double whole = std::round(value);
  // std::round takes halves away from zero, so exact halves are redone here: 2.5 becomes 2 *
  // round(1.25) = 2, and 3.5 becomes 2 * round(1.75) = 4.
  if (std::fabs(value - std::trunc(value)) == 0.5) whole = 2.0 * std::round(value / 2.0);
  // The negated test refuses NaN as well as large values; the bound lies just under the 64-bit
  // maximum, which keeps the cast defined.
  if (!(std::fabs(whole) < 9.2e18)) throw InvalidArgumentError("value out of range for a whole number");
  return static_cast<std::int64_t>(whole);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -1 / 16
  // gives 0 and then -1. `b` must not be 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The first candidate that is not empty, trimmed afterwards (a value of blanks is chosen and
// then gives the empty text).
std::string first_then_trimmed(std::initializer_list<std::string_view> values) {
  for (std::string_view v : values) {
    if (!v.empty()) return std::string(unicode_strip(v));
  }
  return {};
}

}  // namespace

JsonValue AudiobookEdition::to_json() const {
  JsonValue o = JsonValue::object();
  o["rep_path"] = rep_path;
  o["files"] = files;
  o["file_count"] = file_count;
  o["total_duration"] = total_duration;
  o["total_bytes"] = total_bytes;
  o["avg_kbps"] = avg_kbps;
  o["formats"] = formats;
  o["author"] = author;
  o["book"] = book;
  o["folder"] = folder;
  return o;
}

AudiobookEdition AudiobookEdition::from_json(const JsonValue& object) {
  if (!object.is_object()) throw InvalidArgumentError("an audiobook edition is not an object");
  AudiobookEdition ed;
  // The three readers share one rule: a missing or null key leaves the default in place, and a
  // wrong kind throws with the key's name.
  auto text = [&](const char* key, std::string& field) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!it->is_string()) throw InvalidArgumentError(std::string("'") + key + "' of an edition is not text");
    field = it->get<std::string>();
  };
  auto texts = [&](const char* key, std::vector<std::string>& field) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!it->is_array()) throw InvalidArgumentError(std::string("'") + key + "' of an edition is not a list");
    field.clear();
    for (const auto& v : *it) {
      if (!v.is_string()) throw InvalidArgumentError(std::string("'") + key + "' of an edition holds a non-text");
      field.push_back(v.get<std::string>());
    }
  };
  auto whole = [&](const char* key, std::int64_t& field) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return;
    if (!it->is_number_integer()) throw InvalidArgumentError(std::string("'") + key + "' of an edition is not whole");
    field = it->get<std::int64_t>();
  };
  text("rep_path", ed.rep_path);
  texts("files", ed.files);
  whole("file_count", ed.file_count);
  if (auto it = object.find("total_duration"); it != object.end() && !it->is_null()) {
    // Integers and fractions are both accepted here, unlike the fields read through `whole`.
    if (!it->is_number()) throw InvalidArgumentError("'total_duration' of an edition is not a number");
    ed.total_duration = it->get<double>();
  }
  whole("total_bytes", ed.total_bytes);
  whole("avg_kbps", ed.avg_kbps);
  texts("formats", ed.formats);
  text("author", ed.author);
  text("book", ed.book);
  text("folder", ed.folder);
  return ed;
}

bool operator==(const AudiobookEdition& a, const AudiobookEdition& b) {
  // Durations are compared exactly, without a tolerance, and both lists must agree in order as
  // well as content.
  return a.rep_path == b.rep_path && a.files == b.files && a.file_count == b.file_count &&
         a.total_duration == b.total_duration && a.total_bytes == b.total_bytes && a.avg_kbps == b.avg_kbps &&
         a.formats == b.formats && a.author == b.author && a.book == b.book && a.folder == b.folder;
}

AudiobookEdition _build_edition_dict(const std::string& folder_p, const std::vector<AudiobookFileRow>& file_rows,
                                     const std::string& force_book_title) {
  if (file_rows.empty()) throw InvalidArgumentError("an audiobook edition needs at least one file");
  // Rows by lower-cased file name, in code-point order; equal names keep their order.
  std::vector<std::pair<std::string, const AudiobookFileRow*>> keyed;
  keyed.reserve(file_rows.size());
  // The pointers refer to elements of `file_rows`, which must stay unchanged until the loop below
  // is done.
  for (const auto& row : file_rows)
    keyed.emplace_back(unicode_lower(path_file_name(path_without_trailing_slashes(row.path))), &row);
  // The order is textual, so "10.mp3" comes before "2.mp3".
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

  AudiobookEdition ed;
  std::set<std::string> formats;
  std::vector<std::string> authors;
  std::vector<std::string> books;
  for (const auto& [lower_name, row] : keyed) {
    ed.files.push_back(row->path);
    const double duration = row->info.duration;
    // The argument order matters: with 0.0 first, a NaN duration yields 0.0 just as a negative one
    // does, and the sum stays usable.
    ed.total_duration += std::max(0.0, duration);
    ed.total_bytes += std::max<std::int64_t>(0, row->size);
    std::string_view ext = name_extension(path_file_name(path_without_trailing_slashes(row->path)));
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    formats.insert(unicode_upper(ext));

    // A blank author tag hides a filled artist tag, so such a row adds no author and a later row
    // may supply it.
    std::string author = first_then_trimmed({row->info.author, row->info.album_artist, row->info.artist});
    const std::string author_lower = unicode_lower(author);
    if (!author.empty() && author_lower != "unknown author" && author_lower != "unknown artist") {
      authors.push_back(std::move(author));
    }
    std::string book = first_then_trimmed({row->info.book, row->info.album});
    if (!book.empty() && unicode_lower(book) != "unknown album") books.push_back(std::move(book));
  }
  ed.rep_path = ed.files.front();
  ed.file_count = static_cast<std::int64_t>(ed.files.size());
  ed.formats.assign(formats.begin(), formats.end());
  if (ed.total_duration > 0) {
    // Bytes to kilobits per second: 57,600,000 bytes over 3600 s give 460,800,000 bits, 128,000
    // per second, so 128. Totals under one second are divided by 1, and an unknown duration leaves
    // the rate at 0.
    ed.avg_kbps = round_half_to_even(static_cast<double>(ed.total_bytes) * 8.0 / std::max(1.0, ed.total_duration) / 1000.0);
  }

  const std::string folder_name(path_file_name(path_without_trailing_slashes(folder_p)));
  // The folder above the book folder is taken as the author's: "Ann Lee/Red Sky" gives the parent
  // name "Ann Lee".
  const std::string parent_name(path_file_name(path_parent(path_without_trailing_slashes(folder_p))));
  // Order of preference for the label: forced title, first usable tag in file order, file name,
  // folder name.
  if (!force_book_title.empty()) {
    ed.book = force_book_title;
  } else if (!books.empty()) {
    ed.book = books.front();
  } else if (ed.file_count == 1 && GENERIC_FOLDER_NAMES.contains(unicode_lower(folder_name))) {
    // A lone file in a folder such as "Downloads" is named after itself; several files there still
    // take the folder's name.
    ed.book = std::string(name_without_extension(path_file_name(path_without_trailing_slashes(ed.rep_path))));
  } else {
    ed.book = folder_name;
  }
  if (!authors.empty()) {
    ed.author = authors.front();
  } else if (GENERIC_FOLDER_NAMES.contains(unicode_lower(parent_name))) {
    ed.author = "Unknown Author";
  } else {
    ed.author = parent_name;
  }
  ed.folder = folder_p;
  return ed;
}

AudiobookEditionScore _score_audiobook_edition(const AudiobookEdition& ed) {
  const bool m4b = std::find(ed.formats.begin(), ed.formats.end(), "M4B") != ed.formats.end();
  // Buckets make near-equal rates tie so that the M4B flag can decide: 128 and 140 kbps both fall
  // in bucket 8, while 127 falls in 7. One M4B file among the formats is enough to set the flag.
  return {floor_div(ed.avg_kbps, 16), m4b ? 1 : 0, ed.total_bytes, ed.file_count >= 2 ? 1 : 0};
}

}  // namespace kestrix
