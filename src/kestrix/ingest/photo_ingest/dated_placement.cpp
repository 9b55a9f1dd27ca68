/*
 * Turns a capture date, a layout number and a place label into the catalog's date text, a target
 * folder and a chronological file name, and reads sequence numbers back out of such names.
 * Everything works on strings and numbers alone; nothing here touches the disk or keeps state
 * between calls. The folder, the name and the date text split the date through the same helper, so
 * a file's folder and name agree on its day.
 */
#include "kestrix/ingest/photo_ingest/dated_placement.hpp"

#include <fmt/format.h>

#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::photo_ingest {

namespace {

struct DateParts {
  int year;
  unsigned month, day;
};

// The floor rounds down to the day even for dates before 1970, where plain truncation would land
// one day late.
DateParts date_parts(MediaDateTime dt) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(dt)};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

const Regex& sequence_re() {
  static const Regex re(R"(_(\d{6})(?:_\d{3})?\.[^.]+$)");
  return re;
}

}  // namespace

std::string capture_date_text(MediaDateTime dt) {
  using namespace std::chrono;
  const auto day = floor<days>(dt);
  const DateParts d = date_parts(dt);
  // Because `day` was floored, the rest is never negative: it runs from midnight up to just under
  // 24 hours.
  const hh_mm_ss<microseconds> tod{dt - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", d.year, d.month, d.day,
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (tod.subseconds().count() != 0) out += fmt::format(".{:06d}", tod.subseconds().count());
  return out;
}

bool layout_uses_place(int struct_idx) { return struct_idx == 2 || struct_idx == 3; }

std::string place_folder_name(std::string_view place) { return sanitize_clean_name(place); }

std::string layout_target_dir(const std::string& collection_folder, int struct_idx, MediaDateTime dt,
                              const std::string& ext, const std::string& place) {
  const DateParts d = date_parts(dt);
  const std::string year = fmt::format("{}", d.year);
  const std::string month = fmt::format("{:02d}", d.month);
  switch (struct_idx) {
    case 1:
      return join_path(join_path(collection_folder, year), IMAGE_EXTS.count(ext) != 0 ? "Pictures" : "Videos");
    case 2:
      return join_path(join_path(collection_folder, year), place_folder_name(place));
    case 3:
      return join_path(join_path(join_path(collection_folder, year), month), place_folder_name(place));
    default:
      return join_path(join_path(collection_folder, year), month);
  }
}

std::optional<std::int64_t> sequence_number_of(std::string_view name) {
  const auto groups = sequence_re().search_groups(name);
  if (!groups || !(*groups)[1]) return std::nullopt;
  std::int64_t n = 0;
  for (char c : *(*groups)[1]) {
    // Digits of other scripts match \d too; only ASCII digits make a number here.
    if (c < '0' || c > '9') return std::nullopt;
    // The pattern gives exactly six digits, so the value stays at or below 999999 and cannot
    // overflow; "000041" gives 41.
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string chrono_file_name(std::string_view prefix, MediaDateTime dt, std::int64_t seq, std::string_view ext) {
  const DateParts d = date_parts(dt);
  // Sequence 41 on 2024-05-01 gives "_2024_05_01_000041". It is handed over apart from the prefix,
  // so shortening a long name leaves date and number whole.
  const std::string tail = fmt::format("_{}_{:02d}_{:02d}_{:06d}", d.year, d.month, d.day, seq);
  return transfer::fit_component(prefix, tail, ext);
}

}  // namespace kestrix::photo_ingest
