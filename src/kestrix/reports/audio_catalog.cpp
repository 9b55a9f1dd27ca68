/*
 * Turns the audio files under one folder into a CSV list and an HTML page. The walk collects
 * names, the probes add tags and technical values, each pair becomes an entry of ready-made
 * display text, and the entries feed both outputs and the two audits. Sorting comes first, so the
 * CSV, the page and the records given to the edition detector share one order. Alerts and table
 * rows escape their text themselves, so the page takes them as finished HTML. Kinds and tiers are
 * compared as the strings in lit, which makes those constants a shared vocabulary.
 */
#include "kestrix/reports/audio_catalog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "kestrix/reports/cinema_catalog.hpp"
#include "kestrix/io_atomic/formats/html_escape.hpp"
#include "kestrix/reports/media_catalog_frame.hpp"
#include "kestrix/reports/report_text.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/audio/audio_artwork_engine.hpp"
#include "kestrix/media_cinema_audio/audio/audio_item_tests.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/thread_pool.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {
namespace audio_catalog {

namespace {

// Every fixed text of the catalog: file names, tiers, colours, columns, options and row joints.
namespace lit {
constexpr std::string_view DASH = "\u2014";
constexpr std::string_view CSV_NAME = "Kestrix_Audio_Catalog.csv";
constexpr std::string_view HTML_NAME = "Kestrix_Audio_Catalog.html";
constexpr std::string_view MUSIC = "Music";
constexpr std::string_view AUDIOBOOK = "Audiobook";
constexpr std::string_view UNKNOWN_AUTHOR = "Unknown Author";
constexpr std::string_view HI_RES = "Hi-Res";
constexpr std::string_view LOSSLESS = "Lossless";
// The tier texts serve as CSV value, badge label, data-qual attribute and filter option value, and
// filter_controls spells them out again, so a change here must be repeated there.
constexpr std::string_view HIGH = "High (256-320k)";
constexpr std::string_view LOW = "Low (<192k)";
constexpr std::string_view STANDARD = "Standard";
constexpr std::string_view COLOR_LOSSLESS = "#065F46";
constexpr std::string_view COLOR_LOW = "#7F1D1D";
constexpr std::string_view COLOR_OTHER = "#1E3A8A";
// Looked up with a lower-cased codec name, so the entries must stay lower case.
const std::set<std::string, std::less<>> LOSSLESS_CODECS = {"wv",  "pcm_s16le", "wav",  "alac", "pcm_s32le",
                                                            "pcm_s24le", "ape", "flac", "aiff"};
// Unlike the codec names these keep the leading dot, because the file's extension is looked up
// with its dot.
const std::set<std::string, std::less<>> LOSSLESS_EXTS = {".wav", ".flac", ".ape", ".wv", ".aiff"};
// The order must match the cells that generate pushes for each entry: thirteen names, thirteen
// cells. The page drops the year and merges bit rate with sample rate, which leaves eleven
// columns.
const std::vector<std::string> CSV_COLUMNS = {"Artist_Author", "Album_Book", "Year",    "Type",
                                              "Track",         "Title",      "Format",  "Quality_Tier",
                                              "Bitrate",       "Sample_Rate", "Duration", "Size",
                                              "Relative_Path"};
const std::vector<std::string_view> PAGE_COLUMNS = {"Artist / Author", "Album / Book", "Type",  "Track",
                                                    "Title",           "Format",       "Quality", "Bitrate / Rate",
                                                    "Duration",        "Size",         "Relative Path"};
// These row pieces form valid markup only in the order table_row appends them, since each joint
// closes what an earlier piece opened.
constexpr std::string_view ROW_OPEN = "<tr data-kind='";
constexpr std::string_view ROW_QUAL = "' data-qual='";
constexpr std::string_view ROW_FMT = "' data-fmt='";
constexpr std::string_view ROW_FIRST = "'><td><strong>";
constexpr std::string_view ROW_AFTER_ARTIST = "</strong></td><td>";
constexpr std::string_view CELL_JOINT = "</td><td>";
constexpr std::string_view BADGE_OPEN = "</td><td><span style='background:";
constexpr std::string_view BADGE_STYLE =
    ";color:#F8FAFC;padding:2px 7px;border-radius:6px;font-size:11px;font-weight:bold;'>";
constexpr std::string_view BADGE_CLOSE = "</span></td><td>";
constexpr std::string_view RATE_JOINT = " / ";
constexpr std::string_view PATH_CELL = "</td><td style='font-family:Consolas,monospace;font-size:11px;color:#94A3B8;'>";
constexpr std::string_view ROW_CLOSE = "</td></tr>";
// The colspan equals the number of PAGE_COLUMNS. The row carries no data-kind attribute, so the
// filter script does not select it and it stays visible.
constexpr std::string_view EMPTY_ROW =
    "<tr><td colspan='11' style='text-align:center;color:#94A3B8;'>No audio items found.</td></tr>";
constexpr std::string_view GAP_BLOCK_OPEN =
    "<div style='background:#451A03;border:1px solid #F59E0B;border-radius:10px;padding:12px 16px;margin-bottom:16px;"
    "color:#FDE68A;font-size:13px;'><strong>\u26A0\uFE0F Album Track Gaps Detected:</strong><br>";
constexpr std::string_view DUP_BLOCK_OPEN =
    "<div style='background:#1E1B4B;border:1px solid #818CF8;border-radius:10px;padding:12px 16px;margin-bottom:16px;"
    "color:#E0E7FF;font-size:13px;'><strong>\U0001F4DA\u26A0\uFE0F Duplicate Audiobook Editions Detected "
    "(Single-File vs Multi-Chapter / Variant Folders):</strong><br>";
constexpr std::string_view BLOCK_CLOSE = "</div>";
// Applies to each block separately, so a banner with both blocks can hold up to 80 alerts.
constexpr std::size_t BANNER_MAX_ALERTS = 40;
constexpr std::string_view DUP_WARNING = "Audiobook duplicate catalog check skipped: {}";
// Already contains an HTML entity, so escaping it again would show the entity as text.
constexpr std::string_view PAGE_TITLE = "Kestrix Audio &amp; Audiobook Catalog";
constexpr std::string_view HEADING = "\U0001F3B5 Kestrix Audio &amp; Audiobook Catalog";
constexpr std::string_view ACCENT = "#10B981";
// The selector in filter_script repeats this id, so both must change together.
constexpr std::string_view TABLE_ID = "audTable";
}  // namespace lit

// Probes of the catalog running at once: each is mostly a wait on its own ffprobe process.
constexpr std::size_t PROBE_WORKER_CAP = 8;

// Adds a slash only where one is missing: "/" and "a.mp3" give "/a.mp3", and an empty folder gives
// the bare name.
std::string join_path(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// `path` relative to `base` when it lies inside it; "." for the base itself; otherwise the
// lexical relative form, or the path unchanged when there is none.
std::string relative_to(const std::string& path, const std::string& base) {
  if (base.empty()) return path;
  // Trailing slashes are dropped so that "/music/" and "/music" behave alike; a lone "/" is kept.
  std::string b = base;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (path == b) return ".";
  // The closing slash stops "/musical/a.mp3" from passing as a file inside "/music"; it falls
  // through to the lexical form and becomes "../musical/a.mp3".
  const std::string prefix = b == "/" ? b : b + "/";
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  const auto rel = std::filesystem::path(path).lexically_relative(std::filesystem::path(b)).generic_string();
  return rel.empty() ? path : rel;
}

// Pads to at least two digits: 7 becomes "07", while 123 stays "123".
std::string digits2(std::int64_t n) { return fmt::format("{:02d}", n); }

}  // namespace

// "3/12" gives 3, while "A1", "-2" and an empty field give the neutral value, so the caller
// decides what a missing number means.
std::int64_t tag_number(std::string_view field, std::int64_t neutral) {
  const auto slash = field.find('/');
  if (slash != std::string_view::npos) field = field.substr(0, slash);
  field = unicode_strip(field);
  if (field.empty()) return neutral;
  // This also refuses a minus sign, which from_chars would accept.
  for (const char c : field)
    if (c < '0' || c > '9') return neutral;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Only digits are left at this point, so the failure that remains is a number too large for 64
  // bits.
  if (ec != std::errc() || ptr != field.data() + field.size()) return neutral;
  return value;
}

// The division drops the remainder: 255999 gives 255, just below the High tier, and 999 gives 0,
// which the callers treat as an unknown rate.
std::int64_t kilobits_of(std::int64_t bitrate) { return bitrate > 0 ? bitrate / 1000 : 0; }

std::string quality_tier(bool lossless, std::int64_t bit_depth, std::int64_t sample_rate, std::int64_t kilobits) {
  // Must come before the plain lossless test, or no file would ever reach Hi-Res. A 24-bit file at
  // 44100 Hz qualifies by depth and a 16-bit file at 96000 Hz by rate; 16 bits at exactly 48000 Hz
  // does not.
  if (lossless && (bit_depth >= 24 || sample_rate > 48000)) return std::string(lit::HI_RES);
  if (lossless) return std::string(lit::LOSSLESS);
  if (kilobits >= 256) return std::string(lit::HIGH);
  if (kilobits > 0 && kilobits < 192) return std::string(lit::LOW);
  // Files that are not lossless end here with 192 to 255 kbps, and also with an unknown rate of 0,
  // so a missing bit rate is not reported as low quality.
  return std::string(lit::STANDARD);
}

std::string catalog_duration_text(double seconds) {
  // Beyond this no real recording lies, and the whole-second count stays far inside 64 bits.
  constexpr double MAX_SECONDS = 1e12;
  // NaN needs the finite test, because it would pass the comparison with the limit.
  if (!std::isfinite(seconds) || seconds > MAX_SECONDS) return std::string(lit::DASH);
  return cinema_catalog::duration_text(seconds);
}

// Replaces empty tags with fallbacks and formats the technical values once, so the CSV and the
// page print the same text. Disc and track also stay in the entry as numbers, for sorting and for
// the gap audit.
AudioCatalogEntry make_entry(const std::string& folder_path, const std::string& name, const AudioProbeInfo& probe,
                             std::int64_t size, const std::string& rel_path) {
  AudioCatalogEntry e;
  const std::string full = join_path(folder_path, name);
  const std::string ext = unicode_lower(cinema_catalog::last_extension(name));
  // Having "audiobooks" anywhere in the folder path, in any letter case, is enough to class the
  // file as an audiobook, even when the engine's own test says no.
  const bool audiobook = AudioArtworkAndBookEngine::is_audiobook_item(full, probe) ||
                         unicode_lower(folder_path).find("audiobooks") != std::string::npos;
  e.kind = std::string(audiobook ? lit::AUDIOBOOK : lit::MUSIC);
  if (audiobook) {
    e.artist = !probe.author.empty() ? probe.author
               : !probe.artist.empty() ? probe.artist
                                       : std::string(lit::UNKNOWN_AUTHOR);
    e.album = !probe.book.empty() ? probe.book : !probe.album.empty() ? probe.album : std::string(UNKNOWN_ALBUM);
  } else {
    e.artist = AudioArtworkAndBookEngine::resolve_effective_artist(probe);
    e.album = !probe.album.empty() ? probe.album : std::string(UNKNOWN_ALBUM);
  }
  // Without a title tag the file name minus its last extension is used, so "a.b.flac" becomes
  // "a.b".
  e.title = !probe.title.empty() ? probe.title : name.substr(0, name.size() - cinema_catalog::last_extension(name).size());
  e.year = !probe.date.empty() && probe.date != UNKNOWN_YEAR ? probe.date : std::string(lit::DASH);
  // The neutral values differ: track 0 means no number and keeps the file out of the gap audit,
  // while a missing disc counts as disc 1.
  e.track_num = tag_number(probe.track, 0);
  e.disc = tag_number(probe.disc, 1);
  // Without a probed codec the extension stands in, so ".flac" becomes "flac". The empty check is
  // needed because substr(1) on an empty string throws.
  const std::string codec = unicode_lower(!probe.codec_name.empty() ? probe.codec_name : ext.empty() ? ext : ext.substr(1));
  const std::int64_t sample_rate = probe.sample_rate > 0 ? probe.sample_rate : 0;
  const std::int64_t bit_depth = probe.bit_depth > 0 ? probe.bit_depth : 0;
  const std::int64_t kbps = kilobits_of(probe.bitrate);
  // Either sign is enough. The codec covers containers whose extension does not settle the matter,
  // such as ALAC inside an .m4a file.
  const bool lossless = lit::LOSSLESS_EXTS.count(ext) > 0 || lit::LOSSLESS_CODECS.count(codec) > 0;
  e.quality = quality_tier(lossless, bit_depth, sample_rate, kbps);
  e.duration = catalog_duration_text(probe.duration);
  e.rel_path = rel_path;
  // Disc 2, track 7 gives "D02-07", and disc 1, track 7 gives "07". Without a track number the
  // disc is not shown either.
  if (e.track_num > 0 && e.disc > 1)
    e.track_str = "D" + digits2(e.disc) + "-" + digits2(e.track_num);
  else if (e.track_num > 0)
    e.track_str = digits2(e.track_num);
  else
    e.track_str = std::string(lit::DASH);
  e.format = unicode_upper(ext.empty() ? ext : ext.substr(1));
  // With no known rate, a lossless file shows "Lossless" and any other file a dash.
  e.bitrate_str = kbps > 0 ? fmt::format("{} kbps", kbps) : lossless ? std::string(lit::LOSSLESS) : std::string(lit::DASH);
  // One decimal is kept, so 44100 Hz becomes "44.1 kHz".
  e.sr_str = sample_rate > 0 ? fmt::format("{:.1f} kHz", static_cast<double>(sample_rate) / 1000.0) : std::string(lit::DASH);
  e.size_str = format_bytes_human(size);
  // The full path and the probe record are carried along for duplicate_edition_alerts; neither is
  // a column of the CSV or the page.
  e._full_path = full;
  e._ainfo = probe;
  return e;
}

// Sorts keys paired with indices, not the entries themselves, so names are lower-cased once per
// entry and not at every comparison, and the large entries are moved only after the order is
// known.
void sort_entries(std::vector<AudioCatalogEntry>& entries) {
  using Key = std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t, std::string>;
  std::vector<std::pair<Key, std::size_t>> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Kind is compared as text, which puts audiobooks before music. Disc and track are compared as
    // numbers, so track 10 follows track 9.
    keyed.emplace_back(Key{e.kind, unicode_lower(e.artist), unicode_lower(e.album), e.disc, e.track_num,
                           unicode_lower(e.title)},
                       i);
  }
  // UTF-8 byte order is code point order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<AudioCatalogEntry> sorted;
  sorted.reserve(entries.size());
  // The keys own copies of their text and each index occurs once, so no entry is read again after
  // it has been moved from.
  for (const auto& k : keyed) sorted.push_back(std::move(entries[k.second]));
  entries = std::move(sorted);
}

std::vector<std::string> track_gap_alerts(const std::vector<AudioCatalogEntry>& entries) {
  // The key uses the exact artist and album text, so different spellings form separate albums, and
  // each disc is checked by itself. The set absorbs repeated track numbers and keeps the highest
  // at rbegin.
  std::map<std::tuple<std::string, std::string, std::int64_t>, std::set<std::int64_t>> album_tracks_map;
  for (const auto& e : entries) {
    // Without the album test, an artist's files with no album tag would be checked together as if
    // they were one album.
    if (e.kind != lit::MUSIC || e.album == UNKNOWN_ALBUM || e.track_num <= 0) continue;
    album_tracks_map[{e.artist, e.album, e.disc}].insert(e.track_num);
  }
  std::vector<std::string> missing_alerts;
  for (const auto& [key, tracks] : album_tracks_map) {
    // One distinct number gives no sequence to check. A highest number above 99 excludes the disc,
    // which also limits the loop below to 99 steps.
    if (tracks.size() < 2 || *tracks.rbegin() > 99) continue;
    std::string list;
    // Counting starts at 1, so missing opening tracks are found, but nothing after the highest
    // tagged number can be: tracks 2, 3 and 5 give "#01, #04".
    for (std::int64_t n = 1; n <= *tracks.rbegin(); ++n) {
      if (tracks.count(n)) continue;
      if (!list.empty()) list += ", ";
      list += "#" + digits2(n);
    }
    if (list.empty()) continue;
    const auto& [artist, album, disc] = key;
    const std::string disc_label = disc > 1 ? " (Disc " + digits2(disc) + ")" : "";
    missing_alerts.push_back("<strong>" + html_escape(artist) + " \u2014 " + html_escape(album) + disc_label +
                             "</strong>: missing Track " + html_escape(list));
  }
  return missing_alerts;
}

std::vector<std::string> duplicate_edition_alerts(const std::vector<AudioCatalogEntry>& entries,
                                                  const std::string& collection_dir, const EditionDetector& detect) {
  // Declared outside the try block so that alerts finished before an exception are still returned.
  std::vector<std::string> ab_dup_alerts;
  try {
    std::vector<AudiobookInputRecord> records;
    for (const auto& e : entries)
      if (e.kind == lit::AUDIOBOOK && !e._full_path.empty()) records.push_back({e._full_path, e._ainfo});
    const auto clusters = detect(records);
    const std::string base = clean_display_path(collection_dir);
    for (const auto& cluster : clusters) {
      // Searches the cluster's bundles for the edition stored under an item path. Null means the
      // item has no edition, and both uses below must handle that.
      const auto find_edition = [&cluster](const std::string& path) -> const AudiobookEdition* {
        for (const auto& [p, ed] : cluster.edition_bundles)
          if (p == path) return &ed;
        return nullptr;
      };
      std::vector<std::string> parts_ed;
      for (const auto& path : cluster.items) {
        const AudiobookEdition* ed = find_edition(path);
        if (!ed) continue;
        const std::int64_t count = ed->file_count;
        std::string folder = ed->folder;
        // When the edition names no folder, the parent of the item's path is shown.
        if (folder.empty()) folder = std::string(path_parent(path));
        parts_ed.push_back("<code>" + html_escape(relative_to(folder, base)) + "</code> (" + std::to_string(count) +
                           " file" + (count == 1 ? "" : "s") + ", " + format_duration_hms(ed->total_duration) + ", " +
                           format_bytes_human(ed->total_bytes) + ")");
      }
      // A comparison needs two described editions. Items without an edition were skipped above, so
      // a cluster may end up with fewer parts than items.
      if (parts_ed.size() < 2) continue;
      // The heading takes author and book from the first item alone. If that item has no edition,
      // both stay empty while the other editions are still listed.
      const AudiobookEdition* first = cluster.items.empty() ? nullptr : find_edition(cluster.items.front());
      std::string alert = "<strong>" + html_escape(first ? first->author : "") + " \u2014 " +
                          html_escape(first ? first->book : "") + "</strong>: ";
      for (std::size_t i = 0; i < parts_ed.size(); ++i) {
        if (i) alert += " <strong>VS</strong> ";
        alert += parts_ed[i];
      }
      ab_dup_alerts.push_back(std::move(alert));
    }
  } catch (const std::exception& ex) {
    // The exception stops here, so a failed audit costs only the alerts not yet made and generate
    // goes on to write the page.
    get_app_logger()->warn(fmt::runtime(lit::DUP_WARNING), ex.what());
  }
  return ab_dup_alerts;
}

// Inserts the alerts as they are, because the functions that build them have already escaped the
// tag text; escaping here would break their markup. Two empty lists give an empty string, so no
// empty frame appears.
std::string alert_banner(const std::vector<std::string>& missing_alerts, const std::vector<std::string>& ab_dup_alerts) {
  const auto block = [](std::string_view open, const std::vector<std::string>& alerts) {
    std::string out(open);
    const std::size_t n = std::min(alerts.size(), lit::BANNER_MAX_ALERTS);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += "<br>";
      out += alerts[i];
    }
    out += lit::BLOCK_CLOSE;
    return out;
  };
  std::string banner;
  if (!missing_alerts.empty()) banner += block(lit::GAP_BLOCK_OPEN, missing_alerts);
  if (!ab_dup_alerts.empty()) banner += block(lit::DUP_BLOCK_OPEN, ab_dup_alerts);
  return banner;
}

const std::vector<std::string>& csv_header() { return lit::CSV_COLUMNS; }

namespace {

// High, Standard and any other text share the third colour.
std::string badge_colour(const std::string& quality) {
  if (quality == lit::HI_RES || quality == lit::LOSSLESS) return std::string(lit::COLOR_LOSSLESS);
  if (quality == lit::LOW) return std::string(lit::COLOR_LOW);
  return std::string(lit::COLOR_OTHER);
}

// The tiles overlap: a file counts in the total, in its kind and perhaps in one quality tile. High
// and Standard have no tile, so the quality tiles need not add up to the total.
std::string kpi_tiles(const std::vector<AudioCatalogEntry>& entries) {
  std::int64_t music = 0, books = 0, lossless = 0, low = 0;
  for (const auto& e : entries) {
    if (e.kind == lit::MUSIC) ++music;
    if (e.kind == lit::AUDIOBOOK) ++books;
    if (e.quality == lit::HI_RES || e.quality == lit::LOSSLESS) ++lossless;
    if (e.quality == lit::LOW) ++low;
  }
  using reports::group_thousands;
  return "<div class='kpi'><h3>Total Tracks</h3><p>" + group_thousands(static_cast<std::int64_t>(entries.size())) +
         "</p></div><div class='kpi'><h3>Music</h3><p>" + group_thousands(music) +
         "</p></div><div class='kpi'><h3>Audiobooks</h3><p>" + group_thousands(books) +
         "</p></div><div class='kpi'><h3>Hi-Res / Lossless</h3><p style='color:#34D399;'>" + group_thousands(lossless) +
         "</p></div><div class='kpi'><h3>Low Bitrate (&lt;192k)</h3><p style='color:#FBBF24;'>" +
         group_thousands(low) + "</p></div>";
}

// Appends the cells in the order of PAGE_COLUMNS. The data attributes hold the kind and tier texts
// that the filter script compares with the chosen options.
std::string table_row(const AudioCatalogEntry& e) {
  std::string row;
  row += lit::ROW_OPEN;
  row += html_escape(e.kind);
  row += lit::ROW_QUAL;
  row += html_escape(e.quality);
  row += lit::ROW_FMT;
  row += html_escape(e.format);
  row += lit::ROW_FIRST;
  row += html_escape(e.artist);
  row += lit::ROW_AFTER_ARTIST;
  row += html_escape(e.album);
  // Pointers let one loop write these four plain cells without copying the strings.
  for (const std::string* f : {&e.kind, &e.track_str, &e.title, &e.format}) {
    row += lit::CELL_JOINT;
    row += html_escape(*f);
  }
  row += lit::BADGE_OPEN;
  row += badge_colour(e.quality);
  row += lit::BADGE_STYLE;
  row += html_escape(e.quality);
  row += lit::BADGE_CLOSE;
  row += html_escape(e.bitrate_str);
  row += lit::RATE_JOINT;
  row += html_escape(e.sr_str);
  row += lit::CELL_JOINT;
  row += html_escape(e.duration);
  row += lit::CELL_JOINT;
  row += html_escape(e.size_str);
  row += lit::PATH_CELL;
  row += html_escape(e.rel_path);
  row += lit::ROW_CLOSE;
  return row;
}

// An empty option value means no restriction. The other values must equal the kind and tier texts
// once the browser has decoded the entities, which is why the escaped less-than sign in the Low
// option still matches the stored tier.
std::string filter_controls() {
  struct Option {
    std::string_view value, label;
  };
  const auto select = [](std::string_view id, std::initializer_list<Option> options) {
    std::string s = fmt::format("<select id=\"{}\" onchange=\"filterAudioTable()\">", id);
    for (const auto& o : options) s += fmt::format("<option value=\"{}\">{}</option>", o.value, o.label);
    return s + "</select>";
  };
  std::string out =
      "<input type=\"text\" id=\"qSearch\" placeholder=\"Search artist, album, book, title, or path...\" "
      "oninput=\"filterAudioTable()\">";
  out += select("fKind", {{"", "All Types"}, {"Music", "Music"}, {"Audiobook", "Audiobooks"}});
  out += select("fQual", {{"", "All Quality Tiers"},
                          {"Hi-Res", "Hi-Res (24-bit / &gt;48kHz)"},
                          {"Lossless", "Lossless (FLAC/ALAC/WAV)"},
                          {"High (256-320k)", "High (256-320 kbps)"},
                          {"Standard", "Standard"},
                          {"Low (&lt;192k)", "Low Quality (&lt;192 kbps)"}});
  return out;
}

// A row is shown only when all three tests pass. The search covers the text of the whole row,
// lower-cased on both sides, so it also finds formats and tiers. Rows are hidden by style and stay
// in the table, so a wider filter brings them back.
std::string filter_script() {
  return R"JS(
function filterAudioTable() {
  var q = document.getElementById('qSearch').value.toLowerCase();
  var kind = document.getElementById('fKind').value;
  var qual = document.getElementById('fQual').value;
  var rows = document.querySelectorAll('#audTable tbody tr[data-kind]');
  for (var i = 0; i < rows.length; i++) {
    var r = rows[i];
    var show = (q === '' || r.textContent.toLowerCase().indexOf(q) !== -1) &&
      (kind === '' || r.getAttribute('data-kind') === kind) &&
      (qual === '' || r.getAttribute('data-qual') === qual);
    r.style.display = show ? '' : 'none';
  }
}
)JS";
}

}  // namespace

// Rows appear in the order given, so the entries must already be sorted. The banner has to arrive
// as finished HTML.
std::string render_page(const std::vector<AudioCatalogEntry>& entries, const std::string& banner,
                        const std::string& collection_name) {
  CatalogShellParts parts;
  parts.page_title = lit::PAGE_TITLE;
  parts.heading_html = lit::HEADING;
  parts.collection_name = collection_name;
  parts.accent_hex = lit::ACCENT;
  parts.kpis_html = kpi_tiles(entries);
  parts.banner_html = banner;
  parts.filters_html = filter_controls();
  parts.table_id = lit::TABLE_ID;
  parts.thead_html = "<tr>";
  for (const auto& c : lit::PAGE_COLUMNS) parts.thead_html += "<th>" + std::string(c) + "</th>";
  parts.thead_html += "</tr>";
  if (entries.empty()) {
    parts.tbody_html = lit::EMPTY_ROW;
  } else {
    for (const auto& e : entries) parts.tbody_html += table_row(e);
  }
  parts.script_js = filter_script();
  return BaseMediaCatalogEngine::_render_catalog_shell(parts);
}

namespace {
// Gives 1 to 8 workers: 4 reported processors give 4, 32 give 8, and 0, which the standard allows
// when the number is unknown, gives 1.
std::size_t probe_worker_count() {
  const unsigned reported = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(reported == 0 ? 1 : reported, 1, PROBE_WORKER_CAP);
}
}  // namespace

// The CSV is written before the audits and the page, so it is already in place if a later step
// throws.
std::string generate(const std::string& collection_dir, const EditionDetector& detect) {
  const std::string top = win_extended_path(collection_dir);
  // The walk and stat use the extended path form, while names and relative paths use the display
  // form. Both arguments of relative_to must be in the same form, or the folder prefix would not
  // match.
  const std::string display_top = clean_display_path(collection_dir);

  // The audio files in walk order; probed afterwards, several at once.
  struct Found {
    std::string folder, name, full;
  };
  std::vector<Found> found;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    const std::string display = clean_display_path(folder.path());
    BaseMediaCatalogEngine::_prune_catalog_subfolders(folder);
    for (const auto& f : folder.files()) {
      // Lower-casing makes ".MP3" and ".mp3" count alike.
      if (!AUDIO_EXTS.count(unicode_lower(cinema_catalog::last_extension(f.name)))) continue;
      found.push_back({display, f.name, join_path(display, f.name)});
    }
    return platform::WalkAction::proceed;
  };
  // Errors the walker reports are dropped without a message.
  visitor.on_error = [](const std::string&, std::error_code) {};
  platform::WalkOptions options;
  // The walk order shows in the result: entries with equal sort keys keep it, and the diagnostic
  // lines are written in it.
  options.sorted = true;
  platform::walk_directory(top, visitor, options);

  // Each probe waits on its own ffprobe run, so they run side by side; the results and their
  // diagnostic lines are taken in walk order, as probing one file after another gives them.
  std::vector<AudioProbeOutcome> probes;
  // With one file or none the probe runs on the calling thread and no pool is started.
  if (found.size() > 1) {
    // There is no use for more threads than files, so three files get at most three workers.
    platform::ThreadPool pool(std::min(probe_worker_count(), found.size()), "AudioCatalog");
    probes = platform::map_in_order<AudioProbeOutcome>(pool, found,
                                                        [](const Found& f) { return probe_audio_quietly(f.full); });
  } else {
    for (const auto& f : found) probes.push_back(probe_audio_quietly(f.full));
  }

  std::vector<AudioCatalogEntry> entries;
  entries.reserve(found.size());
  // The index joins the two lists, so probes must have the same order and length as found.
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Found& f = found[i];
    if (!probes[i].diagnostic.empty()) write_stderr_line(probes[i].diagnostic);
    struct stat st {};
    // A file whose stat fails, for instance because it vanished after the walk, stays listed with
    // size 0.
    const std::int64_t size =
        ::stat(win_extended_path(f.full).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    entries.push_back(make_entry(f.folder, f.name, probes[i].info, size, relative_to(f.full, display_top)));
  }
  // Each entry holds its own copy of the probe record, so these are no longer needed.
  probes.clear();

  sort_entries(entries);

  std::vector<std::vector<CsvCell>> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries)
    rows.push_back({e.artist, e.album, e.year, e.kind, e.track_str, e.title, e.format, e.quality, e.bitrate_str,
                    e.sr_str, e.duration, e.size_str, e.rel_path});
  BaseMediaCatalogEngine::_write_csv_atomic(join_path(collection_dir, lit::CSV_NAME), csv_header(), rows);

  const std::vector<std::string> missing_alerts = track_gap_alerts(entries);
  const std::vector<std::string> ab_dup_alerts = duplicate_edition_alerts(entries, collection_dir, detect);
  const std::string missing_banner = alert_banner(missing_alerts, ab_dup_alerts);

  // Trailing slashes are removed first so that "/music/" still names the collection "music".
  const std::string collection_name(path_file_name(path_without_trailing_slashes(display_top)));
  return BaseMediaCatalogEngine::_write_html_atomic(join_path(collection_dir, lit::HTML_NAME),
                                                     render_page(entries, missing_banner, collection_name));
}

}  // namespace audio_catalog

// Binds the audio library's detector to generate, which takes it as a parameter so that another
// can be passed. The language argument has no effect on the output, and the returned optional
// always holds a value.
std::optional<std::string> AudioCatalogEngine::generate_catalog(const std::string& collection_dir,
                                                                const std::string& /*lang*/) {
  return audio_catalog::generate(collection_dir, [](const std::vector<AudiobookInputRecord>& records) {
    return detect_audiobook_duplicate_editions(records);
  });
}

}  // namespace kestrix
