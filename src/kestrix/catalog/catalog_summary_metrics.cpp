// The end-of-run figures: eleven aggregate statements on one hold of the lock, then the trips,
// the media-type breakdown and the files counted in the output folders, outside it.

#include "kestrix/catalog/catalog_summary_metrics.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- the result type

std::vector<std::string_view> CatalogSummaryMetrics::keys() const {
  // The first nine names of KEYS are exactly the entries of the empty form, so a prefix of the
  // array serves both forms; a new key that the empty form lacks must go behind them. The views
  // point into the static KEYS and stay valid after this object is gone.
  const std::size_t n = complete() ? KEYS.size() : EMPTY_FORM_KEY_COUNT;
  return {KEYS.begin(), KEYS.begin() + static_cast<std::ptrdiff_t>(n)};
}

const std::vector<CatalogTripEntry>& CatalogSummaryMetrics::trips() const {
  // A reference is returned, so the fallback needs static storage; a local vector would leave the
  // caller with a dangling reference. When the trips are present, the reference is valid only as
  // long as this object and its list are.
  static const std::vector<CatalogTripEntry> none;
  return detected_trips ? *detected_trips : none;
}

const std::vector<CatalogEventEntry>& CatalogSummaryMetrics::events() const {
  // An absent list and a present but empty one look the same here; complete() tells them apart.
  static const std::vector<CatalogEventEntry> none;
  return detected_events ? *detected_events : none;
}

nlohmann::ordered_json CatalogSummaryMetrics::to_json() const {
  auto counts = [](const CatalogCountList& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Assigning by name keeps the order of the list, since ordered_json holds its members in
    // insertion order. If a name came twice, the later number would replace the earlier one.
    for (const auto& [name, n] : list) out[name] = n;
    return out;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["total_files"] = total_files;
  j["total_bytes"] = total_bytes;
  j["duplicate_files"] = duplicate_files;
  j["hygiene_files"] = hygiene_files;
  j["doc_files"] = doc_files;
  j["messenger_files"] = messenger_files;
  j["similarity_discards"] = similarity_discards;
  j["years_distribution"] = counts(years_distribution);
  j["top_locations"] = counts(top_locations);
  // The optionals are dereferenced below without a further check, so this return must stay ahead
  // of them. One missing optional is enough to give the nine-entry form, even if the other two are
  // set.
  if (!complete()) return j;
  nlohmann::ordered_json trips_json = nlohmann::ordered_json::array();
  for (const CatalogTripEntry& t : *detected_trips) {
    // A braced list of pairs that each begin with a text becomes a JSON object, so each trip is
    // one object in the array and not an array of arrays.
    trips_json.push_back(
        {{"start_date", t.start_date}, {"end_date", t.end_date}, {"location", t.location}, {"count", t.count}});
  }
  j["detected_trips"] = std::move(trips_json);
  nlohmann::ordered_json events_json = nlohmann::ordered_json::array();
  for (const CatalogEventEntry& e : *detected_events) events_json.push_back({{"date", e.date}, {"count", e.count}});
  j["detected_events"] = std::move(events_json);
  j["after_breakdown"] = after_breakdown->to_json();
  return j;
}

namespace catalog {

// ---------------------------------------------------------------- files on disk

std::int64_t _count_files(const std::string& p_dir) {
  const std::string top = win_extended_path(p_dir);
  std::error_code ec;
  // A path that names a plain file passes this test, but it cannot be opened as a folder below and
  // so gives 0 as well.
  if (top.empty() || !fs::exists(top, ec)) return 0;

  // Declared outside the try block so that the files counted before an error are still returned.
  std::int64_t total = 0;
  try {
    // Folder by folder from the top. A link to a folder is no folder of the tree: it is neither
    // counted as a file nor entered.
    std::vector<fs::path> pending{fs::path(top)};
    // The folders still to visit are kept in a vector used as a stack, so a deep tree costs heap
    // memory and no call depth. The order of the visits has no effect on the total.
    while (!pending.empty()) {
      const fs::path folder = std::move(pending.back());
      pending.pop_back();
      fs::directory_iterator it(folder, ec);
      if (ec) continue;  // cannot be opened: passed over
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;  // cannot be listed further: passed over
        // Errors about a single entry go into their own codes, apart from ec, which tells whether
        // the folder itself can be listed.
        std::error_code type_ec;
        const fs::file_status linked = it->status(type_ec);  // follows a link
        if (fs::is_directory(linked)) {
          std::error_code link_ec;
          // The status above follows links, so a link to a folder arrives here as a folder.
          // Leaving it out of the stack also keeps a link to a parent folder from making the walk
          // endless.
          if (!it->is_symlink(link_ec)) pending.push_back(it->path());
          continue;
        }
        // Whatever is not known to be a folder counts, including a link whose target is gone and
        // an entry whose type cannot be read.
        ++total;
      }
      if (ec) ec.clear();
    }
  } catch (const std::system_error& e) {
    write_stderr_line("[METRICS WALK I/O WARNING] Cannot scan '" + p_dir + "': " + e.what());
  }
  return total;
}

}  // namespace catalog

// ---------------------------------------------------------------- the figures

namespace {

constexpr std::string_view Q_TRASH = "Trash";

struct DayPlaceRow {
  std::string day;
  std::string location;
  std::int64_t count = 0;
};

struct MediaTypeRow {
  std::string kind;
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};

// What the eleven statements give.
struct StatementResults {
  std::int64_t completed = 0;
  std::int64_t completed_bytes = 0;
  std::int64_t duplicates = 0;
  std::int64_t hygiene = 0;
  std::int64_t documents = 0;
  std::int64_t messengers = 0;
  std::int64_t similarity_discards = 0;
  CatalogCountList years;
  CatalogCountList locations;
  std::vector<MediaTypeRow> media_types;
  std::vector<DayPlaceRow> day_places;
  std::vector<CatalogEventEntry> events;
};

// A NULL group value becomes empty text, so its row stays in the result under an empty name
// instead of being dropped.
std::string text_of(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }

std::int64_t single_count(SQLite::Database& db, const char* sql) {
  SQLite::Statement q(db, sql);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// Gathers the raw rows and leaves all shaping to the functions below. The caller must hold the
// engine's lock throughout. An exception from any statement discards what was read so far, so the
// figures are never a mix of read and unread values. Each multi-column statement has its own block
// and is finalized before the next one is prepared.
StatementResults run_statements(SQLite::Database& db) {
  StatementResults r;
  {
    SQLite::Statement q(db, catalog::SQL_METRICS_COMPLETED);
    if (q.executeStep()) {
      r.completed = q.getColumn(0).getInt64();
      r.completed_bytes = q.getColumn(1).getInt64();  // NULL (no rows) reads as 0
    }
  }
  r.duplicates = single_count(db, catalog::SQL_METRICS_DUPLICATE);
  r.hygiene = single_count(db, catalog::SQL_METRICS_HYGIENE);
  r.documents = single_count(db, catalog::SQL_METRICS_DOCUMENT);
  r.messengers = single_count(db, catalog::SQL_METRICS_MESSENGER);
  r.similarity_discards = single_count(db, catalog::SQL_METRICS_SIMILARITY_DISCARD);
  {
    SQLite::Statement q(db, catalog::SQL_METRICS_YEARS);
    while (q.executeStep()) r.years.emplace_back(text_of(q.getColumn(0)), q.getColumn(1).getInt64());
  }
  {
    SQLite::Statement q(db, catalog::SQL_METRICS_TOP_LOCATIONS);
    while (q.executeStep()) r.locations.emplace_back(text_of(q.getColumn(0)), q.getColumn(1).getInt64());
  }
  {
    SQLite::Statement q(db, catalog::SQL_METRICS_MEDIA_TYPES);
    while (q.executeStep()) {
      r.media_types.push_back({text_of(q.getColumn(0)), q.getColumn(1).getInt64(), q.getColumn(2).getInt64()});
    }
  }
  {
    // The order of these rows matters: build_trips compares each row only with the trip before it
    // and relies on ascending days.
    SQLite::Statement q(db, catalog::SQL_METRICS_DAY_PLACES);
    while (q.executeStep()) {
      r.day_places.push_back({text_of(q.getColumn(0)), text_of(q.getColumn(1)), q.getColumn(2).getInt64()});
    }
  }
  {
    SQLite::Statement q(db, catalog::SQL_METRICS_EVENTS);
    while (q.executeStep()) r.events.push_back({text_of(q.getColumn(0)), q.getColumn(1).getInt64()});
  }
  return r;
}

// "YYYY-MM-DD" (the statement's pattern guarantees the digits) as a calendar day; none for a
// day that does not exist (a thirteenth month, a thirtieth of February).
std::optional<std::chrono::sys_days> calendar_day(std::string_view day) {
  if (day.size() != 10) return std::nullopt;
  // Reads n digits starting at from; -1 marks a character that is no digit, a value that real
  // digits cannot produce.
  auto number = [&](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (day[i] < '0' || day[i] > '9') return -1;
      v = v * 10 + (day[i] - '0');
    }
    return v;
  };
  const int y = number(0, 4), m = number(5, 2), d = number(8, 2);
  // This must come before the casts to unsigned below, which would turn -1 into a huge number.
  if (y < 0 || m < 0 || d < 0) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // Without this test the conversion would roll an impossible day over into the next month:
  // 2023-02-30 would become 2 March. A leap day such as 2024-02-29 passes, while 2023-02-29 does
  // not.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

// A trip while it is being built: the entry and its last day.
struct TripBuild {
  CatalogTripEntry entry;
  // The same day as entry.end_date in a form that can be subtracted; the two must change together.
  std::chrono::sys_days _end_dt;
};

// Joins the day-and-place rows (ascending by day) into trips: a row extends the last trip when
// it has the same place and lies at most two days after that trip's last day. Only the last
// trip can grow, so places that alternate over the same days each start a new trip.
std::vector<TripBuild> build_trips(const std::vector<DayPlaceRow>& rows) {
  constexpr std::chrono::days MAX_GAP{2};
  std::vector<TripBuild> trips;
  for (const DayPlaceRow& row : rows) {
    const auto date = calendar_day(row.day);
    // The captures of a row without a real calendar day are in no trip, and the row neither ends
    // nor extends the current one.
    if (!date) continue;
    if (!trips.empty()) {
      TripBuild& last = trips.back();
      // The gap is measured from the last day, not the first, so a trip can grow to any length.
      // With a last day of 2024-05-03, a row of the same place on 2024-05-05 joins (2 days) and
      // one on 2024-05-06 starts a new trip (3 days).
      if (last.entry.location == row.location && *date - last._end_dt <= MAX_GAP) {
        last.entry.end_date = row.day;
        last._end_dt = *date;
        last.entry.count += row.count;
        continue;
      }
    }
    // A new trip starts and ends on the same day, and its count is that of this single row.
    trips.push_back({{row.day, row.day, row.location, row.count}, *date});
  }
  return trips;
}

// The latest trips of three captures or more, latest first.
std::vector<CatalogTripEntry> choose_trips(const std::vector<TripBuild>& trips) {
  constexpr std::int64_t MIN_CAPTURES = 3;
  std::vector<CatalogTripEntry> chosen;
  // The trips were built in ascending order, so walking backwards meets the latest first. The
  // limit applies to the trips kept, not to those looked at: small trips that are passed over use
  // up none of the 15 places.
  for (auto it = trips.rbegin(); it != trips.rend() && chosen.size() < CatalogSummaryMetrics::MAX_TRIPS; ++it) {
    // The count is the sum over the trip's days, so one capture on each of three joined days is
    // enough.
    if (it->entry.count >= MIN_CAPTURES) chosen.push_back(it->entry);
  }
  return chosen;
}

MediaBreakdown build_breakdown(const std::vector<MediaTypeRow>& rows) {
  MediaBreakdown b;
  for (const MediaTypeRow& row : rows) {
    // Stored spellings are brought to one form before the class is looked up: " JPG" becomes
    // "jpg". Only the letters A to Z are changed, which keeps the result independent of the
    // locale.
    std::string kind(trim_ascii(row.kind));
    for (char& c : kind) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    b.add(media_class_of_extension(kind), row.count, row.bytes);
  }
  return b;
}

// Files lying in the output folders of each kind of set-aside item.
struct DiskCounts {
  std::int64_t hygiene = 0;
  std::int64_t documents = 0;
  std::int64_t messengers = 0;
  std::int64_t similarity_discards = 0;
  std::int64_t duplicates = 0;
};

DiskCounts count_output_folders(const std::string& dst_root) {
  // Hygiene items, similarity discards and duplicates lie in buckets under the quarantine folder,
  // while documents and messengers have folders directly under the destination root. A folder that
  // was never created adds 0.
  const std::string quarantine = join_path(dst_root, QUARANTINE_ROOT_NAME);
  auto in_quarantine = [&](std::string_view bucket) { return catalog::_count_files(join_path(quarantine, bucket)); };
  DiskCounts d;
  for (std::string_view bucket : {Q_PHASE1_HYGIENE, Q_HYGIENE_WITH_FACES, Q_LOW_RESOLUTION_OR_NO_EXIF,
                                  Q_AUDIO_MESSAGES, Q_SHORT_AUDIO, Q_TRASH, Q_CORRUPTED_OR_EMPTY}) {
    d.hygiene += in_quarantine(bucket);
  }
  d.documents = catalog::_count_files(join_path(dst_root, DOCUMENTS_ROOT_NAME));
  d.messengers = catalog::_count_files(join_path(dst_root, MESSENGERS_ROOT_NAME));
  d.similarity_discards = in_quarantine(Q_SIMILARITY_DISCARDS);
  // Two buckets make up this one figure, as exact copies and music album duplicates are kept apart
  // on disk.
  d.duplicates = in_quarantine(Q_EXACT_DUPLICATES) + in_quarantine(Q_MUSIC_ALBUM_DUPLICATES);
  return d;
}

}  // namespace

CatalogSummaryMetrics SQLiteCatalogEngine::get_summary_metrics(const std::string& dst_root, bool reconcile_missing) {
  CatalogSummaryMetrics metrics;  // the empty form
  // Before the lock: the reconcile takes the same (non-reentrant) lock itself.
  if (reconcile_missing) reconcile_missing_completed_items();

  StatementResults r;
  std::optional<std::string> error;
  {
    // The lock covers only the database work. The flush comes first so that pending registrations
    // are committed before counting; if that commit fails with the transaction still open, the
    // statements still see those rows, because they run on the same connection.
    std::lock_guard guard(_lock);
    _flush_pending_locked();
    // The flush returns quietly on a closed engine, so the test can follow it; the caller then
    // gets the empty form without a message.
    if (!conn) return metrics;
    try {
      r = run_statements(*conn);
    } catch (const SQLite::Exception& e) {
      // Only the text is kept here, so that the message is written after the lock has been
      // released.
      error = e.what();
    }
  }
  if (error) {
    write_stderr_line("[SQLITE METRICS ERROR] Failed querying summary metrics: " + *error);
    return metrics;
  }

  // From here on the work uses rows already copied into r, so a long walk through the output
  // folders does not hold up other users of the connection.
  std::vector<CatalogTripEntry> trips = choose_trips(build_trips(r.day_places));
  const MediaBreakdown breakdown = build_breakdown(r.media_types);
  DiskCounts disk;
  // Without a destination folder, or with an in-memory catalog, the disk counts stay 0 and the
  // maxima below give the row counts alone.
  if (!dst_root.empty() && !is_memory()) disk = count_output_folders(dst_root);

  metrics.total_files = r.completed;
  metrics.total_bytes = r.completed_bytes;
  // Rows and files describe the same items, so the larger number is taken and the two are not
  // added: 5 rows and 8 files give 8.
  metrics.duplicate_files = std::max(r.duplicates, disk.duplicates);
  metrics.hygiene_files = std::max(r.hygiene, disk.hygiene);
  metrics.doc_files = std::max(r.documents, disk.documents);
  metrics.messenger_files = std::max(r.messengers, disk.messengers);
  metrics.similarity_discards = std::max(r.similarity_discards, disk.similarity_discards);
  metrics.years_distribution = std::move(r.years);
  metrics.top_locations = std::move(r.locations);
  // Setting the three optionals, even to empty lists, is what makes complete() true. A catalog
  // without any trip therefore still gives the twelve-entry form, unlike the early returns above.
  metrics.detected_trips = std::move(trips);
  metrics.detected_events = std::move(r.events);
  metrics.after_breakdown = breakdown;
  return metrics;
}

}  // namespace kestrix
