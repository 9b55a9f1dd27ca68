/*
 * Turns the videos of a collection folder into rows of text and writes them as a CSV file and as
 * an HTML page with filters. generate_catalog walks the folder, probes and names each video it
 * meets, and has the small text functions fill one CinemaCatalogEntry per file. The entries are
 * then sorted once, so that both outputs list them in the same order. The text functions also
 * depend on each other's words: the banner parses what episode_text wrote, and the page script
 * compares row attributes with the option values of filter_controls. A changed label therefore has
 * to change in all these places together.
 */
#include "kestrix/reports/cinema_catalog.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "kestrix/io_atomic/formats/html_escape.hpp"
#include "kestrix/reports/report_text.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/media_cinema_audio/cinema/cinema_naming.hpp"
#include "kestrix/media_cinema_audio/cinema/subtitle_matcher.hpp"
#include "kestrix/media_cinema_audio/probe/video_probe.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix {

namespace cinema_catalog {

namespace {

constexpr std::string_view EM_DASH = "\u2014";

// An empty folder gives the bare name, not "/name", and a folder that ends in '/' gets no second
// one: "/" and "a.mkv" give "/a.mkv".
std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// "Film.2020.mkv" becomes "Film.2020". A name such as ".mkv" stays whole, because last_extension
// finds no extension in it.
std::string name_without_last_extension(const std::string& name) {
  return name.substr(0, name.size() - last_extension(name).size());
}

// Two is the least width, not the greatest: 5 gives "05" and 120 gives "120".
std::string two_digits(std::int64_t n) { return fmt::format("{:02d}", n); }

}  // namespace

// The dot belongs to the result: "a.tar.gz" gives ".gz", and "name." gives just ".". Callers that
// want the bare word strip the dot themselves.
std::string last_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  // Leading dots of a name do not start an extension.
  if (name.find_first_not_of('.') >= dot) return "";
  return name.substr(dot);
}

std::string duration_text(double seconds) {
  // NaN and the infinities have no whole-number value, so they must leave before the cast below.
  if (!std::isfinite(seconds)) return std::string(EM_DASH);
  // nearbyint rounds a half to the even whole number in the default rounding mode.
  const double rounded = std::nearbyint(seconds);
  // The test comes after rounding, so a clip of 0.5 seconds rounds to 0 and shows the dash, while
  // 0.6 shows "0:00:01". Negative durations end here too.
  if (!(rounded > 0)) return std::string(EM_DASH);
  const auto total = static_cast<std::int64_t>(rounded);
  const std::int64_t days = total / 86400;
  const std::int64_t rest = total % 86400;
  // Hours are not padded, minutes and seconds are. 5025 seconds give 1 hour, 1425 / 60 = 23
  // minutes and 45 seconds: "1:23:45". With 90061 seconds one day is split off first and 3661
  // remain, which gives "1 day, 1:01:01".
  std::string clock = fmt::format("{}:{:02d}:{:02d}", rest / 3600, rest % 3600 / 60, rest % 60);
  if (days == 0) return clock;
  return fmt::format("{} {}, {}", days, days == 1 ? "day" : "days", clock);
}

// The order of the tests matters: the kind comes first, so an extra of a movie still shows the
// dash, and the extra flag comes before the numbers, so a numbered extra never enters the gap
// check of missing_episode_banner.
std::string episode_text(const std::string& media_kind, bool is_extra, std::int64_t season, std::int64_t episode,
                         std::int64_t episode_end) {
  if (media_kind != "series") return std::string(EM_DASH);
  if (is_extra) return "Extra";
  // Both numbers must be known. Season 0 or episode 0 falls through to the dash.
  if (season > 0 && episode > 0) {
    // Only an end beyond the start makes a range: episode 5 with end 7 gives "S01E05-E07", with
    // end 0 or 5 just "S01E05". The pattern in missing_episode_banner reads this exact form.
    if (episode_end > episode)
      return "S" + two_digits(season) + "E" + two_digits(episode) + "-E" + two_digits(episode_end);
    return "S" + two_digits(season) + "E" + two_digits(episode);
  }
  return std::string(EM_DASH);
}

// A kind that is neither "series" nor "music_video" counts as a movie. The labels are compared as
// text in kpi_boxes, missing_episode_banner and the fKind filter.
std::string kind_label(const std::string& media_kind) {
  if (media_kind == "series") return "Series";
  if (media_kind == "music_video") return "Music Video";
  return "Movie";
}

// Pairing goes by name alone and ignores case. The languages come out in the order of
// `subtitle_names`, each one once.
std::string paired_subtitles(const std::string& video_name, const std::vector<std::string>& subtitle_names) {
  const std::string stem = unicode_lower(name_without_last_extension(video_name));
  std::vector<std::string> langs;
  for (const auto& sub : subtitle_names) {
    const std::string low = unicode_lower(sub);
    const std::string low_stem = unicode_lower(name_without_last_extension(sub));
    // A subtitle pairs when its stem equals the video's or when the video's stem and a dot begin
    // its name. For "Film.mkv" both "film.srt" and "Film.en.srt" pass; the dot keeps "Film2.srt"
    // out.
    if (low_stem != stem && low.rfind(stem + ".", 0) != 0) continue;
    std::string lang = SubtitleMatcher::extract_subtitle_lang(sub);
    // Without a recognised language the subtitle still counts, under its extension: "Film.srt" is
    // then listed as "srt".
    if (lang.empty()) lang = last_extension(sub);
    // Leading dots are cut off, which the extension fallback needs. A text of nothing but dots
    // becomes empty.
    lang.erase(0, lang.find_first_not_of('.') == std::string::npos ? lang.size() : lang.find_first_not_of('.'));
    if (std::find(langs.begin(), langs.end(), lang) == langs.end()) langs.push_back(lang);
  }
  if (langs.empty()) return "None";
  std::string out;
  for (std::size_t i = 0; i < langs.size(); ++i) {
    if (i) out += ", ";
    out += langs[i];
  }
  return out;
}

// The keys are built once per entry, so titles are not lower-cased again at every comparison.
// Episode texts compare as text, so "S01E100" comes before "S01E11". Entries with equal keys keep
// the order of the walk.
void sort_entries(std::vector<CinemaCatalogEntry>& entries) {
  using Key = std::tuple<std::string, std::string, std::string>;
  std::vector<std::pair<Key, CinemaCatalogEntry>> keyed;
  keyed.reserve(entries.size());
  // The key copies its texts while the entry is still intact: std::move is only a cast here, and
  // the entry is moved inside emplace_back, after the key has been built.
  for (auto& e : entries) keyed.emplace_back(Key{e.kind, unicode_lower(e.title), e.season_ep}, std::move(e));
  // UTF-8 byte order is code point order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.clear();
  for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

// Collects the episode numbers present per title and season, then lists the numbers absent below
// the highest one. The maps do the grouping, so the result does not depend on the order of the
// entries.
std::string missing_episode_banner(const std::vector<CinemaCatalogEntry>& entries) {
  // Accepts the numbered forms of episode_text; "Extra" and the dash do not match and are skipped.
  // The limits on the digits also keep the std::stoll calls and the range loop below small.
  static const Regex episode_re(R"(^S(\d{2})E(\d{2,4})(?:-E(\d{2,4}))?$)");
  std::map<std::pair<std::string, std::int64_t>, std::set<std::int64_t>> season_eps_map;
  for (const auto& e : entries) {
    if (e.kind != "Series") continue;
    auto groups = episode_re.search_groups(e.season_ep);
    if (!groups) continue;
    const auto& g = *groups;
    const std::int64_t season = std::stoll(*g[1]);
    const std::int64_t first = std::stoll(*g[2]);
    // The third group is unset for a single episode, which then counts as a range of one.
    const std::int64_t last = g.size() > 3 && g[3] ? std::stoll(*g[3]) : first;
    auto& eps = season_eps_map[{e.title, season}];
    // Every number of a range is present: "S01E05-E07" adds 5, 6 and 7, so a joined file leaves no
    // false gap.
    for (std::int64_t n = first; n <= last; ++n) eps.insert(n);
  }
  std::vector<std::string> missing_alerts;
  for (const auto& [key, eps] : season_eps_map) {
    // A backward range such as "S01E07-E05" creates the set but adds nothing to it, and rbegin of
    // an empty set must not be read.
    if (eps.empty()) continue;
    const std::int64_t highest = *eps.rbegin();
    std::string list;
    // Counting starts at 1 and stops at the highest episode present: with 1, 2 and 5 the list is
    // "E03, E04". Episodes after the last one present cannot be noticed.
    for (std::int64_t n = 1; n <= highest; ++n) {
      if (eps.count(n)) continue;
      if (!list.empty()) list += ", ";
      list += "E" + two_digits(n);
    }
    if (list.empty()) continue;
    missing_alerts.push_back("<strong>" + html_escape(key.first) + "</strong> (Season " + two_digits(key.second) +
                             "): missing " + html_escape(list));
  }
  if (missing_alerts.empty()) return "";
  std::string banner =
      "<div style='background:#451A03;border:1px solid #F59E0B;border-radius:10px;padding:12px 16px;"
      "margin-bottom:16px;color:#FDE68A;font-size:13px;'><strong>\u26A0\uFE0F Series Episode Gaps "
      "Detected:</strong><br>";
  for (std::size_t i = 0; i < missing_alerts.size(); ++i) {
    if (i) banner += "<br>";
    banner += missing_alerts[i];
  }
  banner += "</div>";
  return banner;
}

std::string table_body(const std::vector<CinemaCatalogEntry>& entries) {
  // The placeholder spans the eleven columns of table_head. It has no data-kind attribute, so the
  // filter script does not select it and cannot hide it.
  if (entries.empty())
    return "<tr><td colspan=\"11\" style=\"text-align:center;color:#94A3B8;\">No cinema media items found.</td></tr>";
  std::vector<std::string> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) {
    // These four values appear both in a row attribute and in a cell, so they are escaped once and
    // reused.
    const std::string kind = html_escape(e.kind);
    const std::string res = html_escape(e.res);
    const std::string audio = html_escape(e.audio);
    const std::string source = html_escape(e.source);
    // The test reads the raw source, not the escaped one. "Clean" gets the green badge, any other
    // text the red one.
    std::string badge =
        e.source == "Clean"
            ? std::string("<span style='background:#064E3B;color:#6EE7B7;padding:2px 7px;border-radius:6px;"
                          "font-size:11px;'>Clean</span>")
            : "<span style='background:#7F1D1D;color:#FCA5A5;padding:2px 7px;border-radius:6px;font-size:11px;"
              "font-weight:bold;'>" +
                  source + "</span>";
    // The script compares these attributes with the option values of filter_controls. The cells
    // that follow must keep the column order of table_head.
    std::string row = "<tr data-kind='" + kind + "' data-res='" + res + "' data-audio='" + audio + "' data-source='" +
                      source + "'>";
    row += "<td><strong>" + html_escape(e.title) + "</strong></td>";
    row += "<td>" + html_escape(e.year) + "</td>";
    row += "<td>" + kind + "</td>";
    row += "<td>" + html_escape(e.season_ep) + "</td>";
    row += "<td><span style='background:#1E3A8A;color:#93C5FD;padding:2px 7px;border-radius:6px;font-size:11px;"
           "font-weight:bold;'>" +
           res + "</span></td>";
    row += "<td>" + audio + "</td>";
    row += "<td>" + badge + "</td>";
    row += "<td>" + html_escape(e.duration) + "</td>";
    row += "<td>" + html_escape(e.size_str) + "</td>";
    row += "<td>" + html_escape(e.subtitles) + "</td>";
    row += "<td style='font-family:Consolas,monospace;font-size:11px;color:#94A3B8;'>" + html_escape(e.rel_path) +
           "</td>";
    row += "</tr>";
    rows.push_back(std::move(row));
  }
  std::string out;
  for (const auto& r : rows) out += r;
  return out;
}

// Counts files, not distinct titles: a file with "S01E05-E07" adds one to the series box, and so
// does an extra.
std::string kpi_boxes(const std::vector<CinemaCatalogEntry>& entries) {
  std::int64_t movies = 0, series = 0, music_videos = 0, hd = 0, cam = 0;
  for (const auto& e : entries) {
    if (e.kind == "Movie") ++movies;
    if (e.kind == "Series") ++series;
    if (e.kind == "Music Video") ++music_videos;
    if (e.res == "2160p" || e.res == "1080p") ++hd;
    if (e.source != "Clean") ++cam;
  }
  // `p_open` must be an opening p tag, because the box closes it itself.
  auto box = [](std::string_view label, std::int64_t n, std::string_view p_open = "<p>") {
    return fmt::format("<div class='kpi'><h3>{}</h3>{}{}</p></div>", label, p_open, reports::group_thousands(n));
  };
  return box("Total Titles", static_cast<std::int64_t>(entries.size())) + box("Movies", movies) +
         box("Series Episodes", series) + box("Music Videos", music_videos) + box("1080p / 4K HD", hd) +
         box("CAM / Pre-Retail", cam, "<p style='color:#FBBF24;'>");
}

std::string filter_controls() {
  struct Option {
    std::string_view value, text;
  };
  // The option's value is what the script compares, its text is only shown. An empty value means
  // no restriction.
  auto select = [](std::string_view id, std::initializer_list<Option> options) {
    std::string s = fmt::format("<select id=\"{}\" onchange=\"filterTable()\">", id);
    for (const auto& o : options) s += fmt::format("<option value=\"{}\">{}</option>", o.value, o.text);
    s += "</select>";
    return s;
  };
  std::string out =
      "<input type=\"text\" id=\"qSearch\" placeholder=\"Search title, year, subtitle, or path...\" "
      "oninput=\"filterTable()\">";
  out += select("fKind", {{"", "All Types"}, {"Movie", "Movies"}, {"Series", "Series"}, {"Music Video", "Music Videos"}});
  out += select("fRes", {{"", "All Resolutions"},
                         {"2160p", "2160p (4K)"},
                         {"1080p", "1080p"},
                         {"720p", "720p"},
                         {"480p", "480p"},
                         {"SD", "SD"}});
  out += select("fAudio", {{"", "All Audio"}, {"Dual", "Dual Audio"}, {"Original", "Original"}});
  // A row whose source tag is not among these values is hidden as soon as a source is chosen, and
  // shows only under "All Sources".
  out += select("fSource", {{"", "All Sources"},
                            {"Clean", "Clean / Retail"},
                            {"CAM", "CAM"},
                            {"Telesync", "Telesync"},
                            {"Telecine", "Telecine"},
                            {"Screener", "Screener"}});
  return out;
}

// The eleven headings stand in the order in which table_body writes its cells.
std::string table_head() {
  return "<tr><th>Title</th><th>Year</th><th>Type</th><th>Episode</th><th>Resolution</th><th>Audio</th>"
         "<th>Source</th><th>Duration</th><th>Size</th><th>Subtitles</th><th>Relative Path</th></tr>";
}

std::string filter_script() {
  // All conditions must hold together. The search text is looked for, without regard to case, in
  // the whole text of the row, so it also finds sizes and languages. The element ids come from
  // filter_controls and the table id from render_page.
  return R"JS(
function filterTable() {
  var q = document.getElementById('qSearch').value.toLowerCase();
  var kind = document.getElementById('fKind').value;
  var res = document.getElementById('fRes').value;
  var audio = document.getElementById('fAudio').value;
  var source = document.getElementById('fSource').value;
  var rows = document.querySelectorAll('#catTable tbody tr[data-kind]');
  for (var i = 0; i < rows.length; i++) {
    var r = rows[i];
    var show = (q === '' || r.textContent.toLowerCase().indexOf(q) !== -1) &&
      (kind === '' || r.getAttribute('data-kind') === kind) &&
      (res === '' || r.getAttribute('data-res') === res) &&
      (audio === '' || r.getAttribute('data-audio') === audio) &&
      (source === '' || r.getAttribute('data-source') === source);
    r.style.display = show ? '' : 'none';
  }
}
)JS";
}

std::string render_page(const std::vector<CinemaCatalogEntry>& entries, const std::string& collection_name) {
  CatalogShellParts parts;
  parts.page_title = "Kestrix Cinema Catalog";
  parts.heading_html = "\U0001F3AC Kestrix Cinema Catalog";
  parts.collection_name = collection_name;
  parts.accent_hex = "#38BDF8";
  parts.kpis_html = kpi_boxes(entries);
  parts.banner_html = missing_episode_banner(entries);
  parts.filters_html = filter_controls();
  // The script selects its rows through this id, so both must change together.
  parts.table_id = "catTable";
  parts.thead_html = table_head();
  parts.tbody_html = table_body(entries);
  parts.script_js = filter_script();
  return BaseMediaCatalogEngine::_render_catalog_shell(parts);
}

// The names stand in the order of the cells that generate_catalog puts in each row. The list is
// built on the first call and the reference stays valid afterwards.
const std::vector<std::string>& csv_header() {
  static const std::vector<std::string> header = {"Title",    "Year",          "Type",   "Season_Episode",
                                                  "Resolution", "Audio",       "Release_Source", "Duration",
                                                  "Size",     "Paired_Subtitles", "Relative_Path"};
  return header;
}

}  // namespace cinema_catalog

std::optional<std::string> CinemaCatalogEngine::generate_catalog_if_cinema(const std::string& collection_dir,
                                                                           bool dry_run, const std::string& lang) {
  // This comes before the folder check, so that a dry run does not touch the disk. An empty result
  // tells the caller that no catalog was written, which is different from a failure.
  if (dry_run) return std::nullopt;
  if (!_has_any_subdir(collection_dir, {"Movies", "Series", "Music Videos"}, "cinema")) return std::nullopt;
  return generate_catalog(collection_dir, lang);
}

std::string CinemaCatalogEngine::generate_catalog(const std::string& collection_dir, const std::string& /*lang*/) {
  using namespace cinema_catalog;
  std::vector<CinemaCatalogEntry> entries;
  // Two forms of the folder are kept: `top` for the walk, `display_top` for the paths shown in the
  // catalog.
  const std::string top = win_extended_path(collection_dir);
  const std::string display_top = clean_display_path(top);

  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    const std::string display = clean_display_path(folder.path());
    BaseMediaCatalogEngine::_prune_catalog_subfolders(folder);
    // The subtitles are gathered in a pass of their own, because a video can come before its
    // subtitles in the listing: "Film.avi" sorts before "Film.en.srt". Only subtitles in the
    // video's own folder are considered.
    std::vector<std::string> subtitle_names;
    for (const auto& f : folder.files())
      if (SUBTITLE_EXTS.count(unicode_lower(last_extension(f.name)))) subtitle_names.push_back(f.name);
    for (const auto& f : folder.files()) {
      if (!VIDEO_EXTS.count(unicode_lower(last_extension(f.name)))) continue;
      const std::string full = join_path(display, f.name);
      const VideoProbeInfo probe = get_video_info_ffprobe(full);
      const CinemaMeta meta = parse_cinema_metadata(full, &probe);
      CinemaCatalogEntry e;
      e.title = meta.title;
      e.year = meta.year.empty() ? std::string("\u2014") : meta.year;
      e.kind = kind_label(meta.media_kind);
      e.season_ep = episode_text(meta.media_kind, meta.is_extra, meta.season, meta.episode, meta.episode_end);
      e.res = meta.res;
      e.audio = meta.dual ? "Dual" : "Original";
      // An empty tag becomes the word that table_body, kpi_boxes and the source filter test for.
      e.source = meta.source_tag.empty() ? "Clean" : meta.source_tag;
      e.duration = duration_text(probe.duration);
      struct stat st {};
      // A file whose size cannot be read is listed with size 0 instead of ending the whole
      // catalog.
      const std::int64_t size =
          ::stat(win_extended_path(full).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
      e.size_str = format_bytes_human(size);
      e.subtitles = paired_subtitles(f.name, subtitle_names);
      std::string rel = full;
      // Cuts the collection folder off the front: with "/media/Films" the path
      // "/media/Films/Movies/A.mkv" becomes "Movies/A.mkv". A path that does not begin with the
      // folder is kept whole.
      if (rel.size() > display_top.size() && rel.compare(0, display_top.size(), display_top) == 0) {
        rel.erase(0, display_top.size());
        if (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
      }
      e.rel_path = rel;
      entries.push_back(std::move(e));
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [](const std::string&, std::error_code) {};
  platform::WalkOptions options;
  // A sorted walk makes the output repeatable: it fixes the order of the subtitle languages and of
  // entries that tie in sort_entries.
  options.sorted = true;
  platform::walk_directory(top, visitor, options);

  sort_entries(entries);

  std::vector<std::vector<CsvCell>> rows;
  rows.reserve(entries.size());
  // The cells follow csv_header, name for name.
  for (const auto& e : entries)
    rows.push_back({e.title, e.year, e.kind, e.season_ep, e.res, e.audio, e.source, e.duration, e.size_str,
                    e.subtitles, e.rel_path});
  const auto join_dir = [&collection_dir](const std::string& name) {
    if (collection_dir.empty() || collection_dir.back() == '/') return collection_dir + name;
    return collection_dir + "/" + name;
  };
  // The CSV goes first, so if it cannot be written the exception leaves here and the page is not
  // touched.
  _write_csv_atomic(join_dir("Kestrix_Cinema_Catalog.csv"), csv_header(), rows);

  // A folder written with a trailing '/' gives no name.
  const std::string collection_name(path_file_name(collection_dir));
  return _write_html_atomic(join_dir("Kestrix_Cinema_Catalog.html"), render_page(entries, collection_name));
}

}  // namespace kestrix
