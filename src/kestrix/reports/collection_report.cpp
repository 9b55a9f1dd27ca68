/*
 * Builds the general HTML report of a collection and runs the other reports that are written
 * beside it. The functions in collection_report turn the summary metrics into finished table rows
 * and a bar chart, and render_report_page sets them into one page without touching the disk.
 * generate_report writes that page, then exports the audit trail, then calls the cinema and audio
 * catalogs as the profile asks. The steps are kept apart, so that an ordinary failure in one does
 * not stop the next. Failures of the audit trail and the catalogs become warnings and entries in
 * the outcome, while a page failure is held back and thrown at the end.
 */
#include "kestrix/reports/collection_report.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/app_info.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/reports/cinema_catalog.hpp"
#include "kestrix/io_atomic/formats/html_escape.hpp"
#include "kestrix/reports/media_catalog_frame.hpp"
#include "kestrix/reports/report_text.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

namespace collection_report {

namespace {

// 1024 * 1024 * 1024 bytes. The volumes labelled "GB" are therefore binary ones: 1610612736 bytes
// show as "1.50".
constexpr double GIB = 1073741824.0;

// The translated text is escaped here, so callers put the result straight into markup and must not
// escape it again.
std::string T(const std::string& lang, std::string_view key) { return html_escape(t_text(lang, key)); }

std::string gb(double v) { return fmt::format("{:.2f}", v); }

// The name must match the table exactly, including case. An unknown language marks the page as
// English.
std::string html_lang_of(const std::string& lang) {
  for (const auto& [name, iso] : LANG_TO_ISO_CODE)
    if (name == lang) return std::string(iso);
  return "en";
}

// Works on the text alone and resolves no links: "/a/b/../c/" becomes "/a/c". The loop removes
// trailing slashes but leaves a lone "/" as it is.
std::string lexical_form(const std::string& path) {
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A relative path is completed from the current directory. If that fails, the path is used as
// given, so the comparison in extra_scan_dirs still gets a value and nothing is thrown.
std::string absolute_form(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  return lexical_form(ec ? path : abs.string());
}

}  // namespace

// `max_count` must be above zero; year_chart sees to that by starting its maximum at 1.
int bar_width(std::int64_t count, std::int64_t max_count) {
  const double share = static_cast<double>(count) / static_cast<double>(max_count) * 100.0;
  // The fraction is dropped: 50 of 80 is 62.5 and gives 62. The floor of 2 percent keeps a small
  // year visible: 1 of 1000 would otherwise give a width of 0.
  return std::max(2, static_cast<int>(share));
}

// Gives two rows when nothing is known about the state before, otherwise two rows and one more per
// media class. Each row has the three cells that the table in render_report_page has headings for.
std::string before_after_rows(const CatalogSummaryMetrics& m, const std::optional<BeforeStats>& before_stats,
                              const std::string& lang) {
  const std::string items_unit = T(lang, "rpt_items_unit");
  const double total_gb = static_cast<double>(m.total_bytes) / GIB;
  const std::int64_t preserved = m.total_files;
  // Everything that was set aside, whatever the reason. The files row shows this sum next to the
  // preserved files.
  const std::int64_t isolated =
      m.duplicate_files + m.hygiene_files + m.doc_files + m.messenger_files + m.similarity_discards;
  // Statistics with zero files are treated like absent ones, so the page does not compare against
  // an empty start.
  const bool has_before = before_stats && before_stats->total_files > 0;
  // Both cases share this row; only the count before differs. The right-hand cell is the same in
  // both.
  auto files_row = [&](std::int64_t before_count) {
    return "<tr><td><strong>" + T(lang, "rpt_ba_total_files") + "</strong></td><td>" +
           reports::group_thousands(before_count) + " " + items_unit + "</td><td><strong>" +
           reports::group_thousands(preserved) + "</strong> (" + T(lang, "rpt_ba_clean_lib") + ") + <strong>" +
           reports::group_thousands(isolated) + "</strong> (" + T(lang, "rpt_ba_quarantine_docs") + ")</td></tr>";
  };
  if (!has_before) {
    // The earlier count is rebuilt as preserved plus isolated, so 900 kept and 100 set aside give
    // 1000. The earlier volume cannot be derived in this way and shows a dash.
    return files_row(preserved + isolated) + "<tr><td><strong>" + T(lang, "rpt_ba_total_vol") +
           "</strong></td><td>\u2014</td><td><strong>" + gb(total_gb) + " GB</strong></td></tr>";
  }
  const BeforeStats& b = *before_stats;
  const double b_total_gb = static_cast<double>(b.total_bytes) / GIB;
  // A collection that has grown gives 0 here, not a negative saving.
  const double reclaimed_gb = std::max(0.0, b_total_gb - total_gb);
  // The earlier files may all be empty, so a total of 0 must not become the divisor. With 10 GB
  // before and 7.5 GB now the cell reads "-2.50 GB / 25.0%".
  const double reclaimed_pct = b_total_gb > 0 ? reclaimed_gb / b_total_gb * 100.0 : 0.0;
  const std::string sign = reclaimed_gb > 0.0 ? "-" : "";
  std::string rows = files_row(b.total_files);
  rows += "<tr><td><strong>" + T(lang, "rpt_ba_total_vol") + "</strong></td><td>" + gb(b_total_gb) +
          " GB</td><td><strong>" + gb(total_gb) + " GB</strong> (" + T(lang, "rpt_ba_reclaimed") +
          ": <span style='color:#34D399;'>" + sign + gb(reclaimed_gb) + " GB / " + fmt::format("{:.1f}", reclaimed_pct) +
          "%</span>)</td></tr>";
  const MediaBreakdown& before = b.breakdown;
  const MediaBreakdown after = m.breakdown();
  // One row per media class, in the classes' order.
  constexpr std::pair<MediaClass, std::string_view> kinds[] = {
      {MediaClass::photos, "rpt_ba_photos"},
      {MediaClass::videos, "rpt_ba_videos"},
      {MediaClass::audio, "rpt_ba_audio"},
      {MediaClass::other, "rpt_ba_other"},
  };
  // Both columns are read by the same class, so a row always compares like with like.
  for (const auto& [kind, key] : kinds) {
    rows += "<tr><td>" + T(lang, key) + "</td><td>" + reports::group_thousands(before.count_of(kind)) + " (" +
            gb(static_cast<double>(before.bytes_of(kind)) / GIB) + " GB)</td><td><strong>" +
            reports::group_thousands(after.count_of(kind)) + "</strong> (" +
            gb(static_cast<double>(after.bytes_of(kind)) / GIB) + " GB)</td></tr>";
  }
  return rows;
}

// Bars are measured against the busiest year, not against the total: the year with the highest
// count fills the track. The exact count stands beside each bar.
std::string year_chart(const CatalogSummaryMetrics& m, const std::string& lang) {
  if (m.years_distribution.empty()) return "<p style='color:#94A3B8;'>" + T(lang, "rpt_no_chrono") + "</p>";
  // Starting at 1 keeps the divisor in bar_width above zero even when every count is 0.
  std::int64_t max_count = 1;
  for (const auto& [year, count] : m.years_distribution) max_count = std::max(max_count, count);
  std::string out;
  for (const auto& [year, count] : m.years_distribution) {
    out += "<div style='margin:6px 0; display:flex; align-items:center; gap:10px;'><span style='width:55px; "
           "color:#94A3B8; font-size:12px;'>" +
           html_escape(year) +
           "</span><div style='flex:1; background:#0F172A; border-radius:4px; height:18px; overflow:hidden;'><div "
           "style='width:" +
           std::to_string(bar_width(count, max_count)) +
           "%; background:#38BDF8; height:100%;'></div></div><span style='width:65px; text-align:right; "
           "font-size:12px; font-weight:bold;'>" +
           reports::group_thousands(count) + "</span></div>";
  }
  return out;
}

// Rows keep the order of `top_locations`; nothing is sorted or cut here. The placeholder spans the
// table's two columns.
std::string location_rows(const CatalogSummaryMetrics& m, const std::string& lang) {
  if (m.top_locations.empty()) return "<tr><td colspan='2'>" + T(lang, "rpt_no_gps") + "</td></tr>";
  const std::string items_unit = T(lang, "rpt_items_unit");
  std::string out;
  for (const auto& [place, count] : m.top_locations)
    out += "<tr><td>" + html_escape(place) + "</td><td><strong>" + reports::group_thousands(count) + "</strong> " +
           items_unit + "</td></tr>";
  return out;
}

std::string trip_and_event_rows(const CatalogSummaryMetrics& m, const std::string& lang) {
  const auto& trips = m.trips();
  const auto& events = m.events();
  // The placeholder appears only when both lists are empty. With only one filled, that list makes
  // up the whole table.
  if (trips.empty() && events.empty()) return "<tr><td colspan='3'>" + T(lang, "rpt_no_trips") + "</td></tr>";
  const std::string items_unit = T(lang, "rpt_items_unit");
  std::string out;
  for (const auto& t : trips) {
    // A trip that starts and ends on the same date shows that date once instead of a range.
    const std::string period = t.start_date == t.end_date ? t.start_date : t.start_date + " \u2192 " + t.end_date;
    out += "<tr><td>" + html_escape(period) + "</td><td><strong>" + html_escape(t.location) +
           "</strong></td><td><strong>" + reports::group_thousands(t.count) + "</strong> " + items_unit + "</td></tr>";
  }
  // Events follow after all the trips and are not merged with them by date. They carry no place,
  // so a fixed label takes that cell.
  for (const auto& e : events)
    out += "<tr><td>" + html_escape(e.date) +
           "</td><td><strong>Camera / Event Session (No GPS)</strong></td><td><strong>" +
           reports::group_thousands(e.count) + "</strong> " + items_unit + "</td></tr>";
  return out;
}

// Gives at most one more folder in which to look for the catalog: the parent, and only when the
// output folder's own name starts with "kestrix " in any case. "/media/Kestrix Films" gives
// "/media", while "/media/Films" gives nothing.
std::vector<std::string> extra_scan_dirs(const std::string& output_dir) {
  std::vector<std::string> dirs;
  const std::string clean_out = output_dir.empty() ? std::string() : clean_display_path(output_dir);
  if (clean_out.empty()) return dirs;
  // The trailing slash has to go before the parent is taken, because the parent_path of "/a/b/" is
  // "/a/b" and not "/a".
  const std::string normal = lexical_form(clean_out);
  std::string parent_out = std::filesystem::path(normal).parent_path().string();
  if (normal == "/") parent_out = "/";  // the root is its own parent
  // A relative path of a single part, such as "Kestrix Films", has no parent in its text and adds
  // no folder.
  if (parent_out.empty()) return dirs;
  // Both sides are made absolute so that they can be compared whatever form they were given in.
  // The root ends here, since it was set as its own parent above.
  if (absolute_form(parent_out) == absolute_form(clean_out)) return dirs;
  const std::string last = ascii_lower(std::filesystem::path(normal).filename().string());
  // rfind with start 0 can match only at the beginning, so this is a prefix test. The space is
  // part of it: "KestrixFilms" does not pass.
  if (last.rfind("kestrix ", 0) == 0) dirs.push_back(parent_out);
  return dirs;
}

// The version is put into the translated sentence first and the whole is escaped afterwards, so
// the result goes into the page as it is.
std::string closing_line(const std::string& lang) {
  return html_escape(t_text(lang, "rpt_closing_line", {{"version", std::string(APP_VERSION)}}));
}

}  // namespace collection_report

// Only builds and returns text. All the row texts are prepared first, and the page is then
// appended from top to bottom, so the order of the calls below is the order of the page.
std::string HTMLReportEngine::render_report_page(const CatalogSummaryMetrics& m, const std::string& collection_name,
                                                 bool copy_only, const std::string& lang,
                                                 const std::optional<BeforeStats>& before_stats) {
  using namespace collection_report;
  // Hides the two-argument T of collection_report, so that the layout code below need not repeat
  // the language.
  auto T = [&lang](std::string_view key) { return html_escape(t_text(lang, key)); };
  // Escaped once here and used in both the title and the header; it must not be escaped a second
  // time there.
  const std::string name = html_escape(collection_name);
  const double total_gb = static_cast<double>(m.total_bytes) / 1073741824.0;
  const std::string ba_rows = before_after_rows(m, before_stats, lang);
  const std::string chart = year_chart(m, lang);
  const std::string loc_rows = location_rows(m, lang);
  const std::string trip_rows = trip_and_event_rows(m, lang);
  const std::string src_status = T(copy_only ? "rpt_status_copy" : "rpt_status_move");

  std::string page;
  // The line break goes in front of every line except the first, so the page does not end with
  // one. A level is four spaces of indentation.
  auto line = [&page](int level, std::string_view text) {
    if (!page.empty()) page += '\n';
    page.append(static_cast<std::size_t>(level) * 4, ' ');
    page += text;
  };
  auto section_heading = [&](int level, std::string_view key) {
    line(level, "<h2 style=\"color: #38BDF8; font-size: 18px; margin-top: 0;\">" + T(key) + "</h2>");
  };
  // `body` goes in unchanged, so it must already be finished, escaped rows. The number of heading
  // keys has to equal the number of cells in those rows.
  auto table = [&](int level, std::initializer_list<std::string_view> head_keys, const std::string& body) {
    line(level, "<table>");
    line(level + 1, "<thead>");
    line(level + 2, "<tr>");
    for (auto key : head_keys) line(level + 3, "<th>" + T(key) + "</th>");
    line(level + 2, "</tr>");
    line(level + 1, "</thead>");
    line(level + 1, "<tbody>" + body + "</tbody>");
    line(level, "</table>");
  };
  // `value` is also inserted as it is. `p_open` may carry a style but must open a p element, which
  // the card closes.
  auto card = [&](std::string_view key, const std::string& value, std::string_view p_open = "<p>") {
    line(3, "<div class=\"card\"><h3>" + T(key) + "</h3>" + std::string(p_open) + value + "</p></div>");
  };

  line(0, "<!DOCTYPE html>");
  line(0, "<html lang=\"" + html_lang_of(lang) + "\">");
  line(1, "<head>");
  line(2, "<meta charset=\"UTF-8\">");
  line(2, "<title>" + T("rpt_title") + " \u2014 " + name + "</title>");
  line(2, "<style>");
  static constexpr std::pair<std::string_view, std::string_view> STYLE[] = {
      {"body", "font-family: 'Segoe UI', Tahoma, Geneva, Verdana, sans-serif; background-color: #0F172A; color: "
               "#F8FAFC; margin: 0; padding: 30px;"},
      {".header", "text-align: center; border-bottom: 2px solid #38BDF8; padding-bottom: 20px; margin-bottom: 30px;"},
      {".header h1", "color: #38BDF8; margin: 0; font-size: 26px;"},
      {".header p", "color: #94A3B8; margin-top: 5px; font-size: 14px;"},
      {".seal", "display: inline-block; background-color: #065F46; color: #34D399; padding: 8px 16px; "
                "border-radius: 20px; font-weight: bold; margin-top: 10px; border: 1px solid #059669;"},
      {".grid", "display: grid; grid-template-columns: repeat(auto-fit, minmax(210px, 1fr)); gap: 16px; "
                "margin-bottom: 30px;"},
      {".card", "background-color: #1E293B; padding: 18px; border-radius: 12px; border: 1px solid #334155; "
                "text-align: center;"},
      {".card h3", "margin: 0; color: #94A3B8; font-size: 12px; text-transform: uppercase;"},
      {".card p", "margin: 10px 0 0; font-size: 24px; font-weight: bold; color: #F8FAFC;"},
      {".chart-box", "background-color: #1E293B; padding: 24px; border-radius: 12px; border: 1px solid #334155; "
                     "margin-bottom: 30px;"},
      {".table-box", "background-color: #1E293B; padding: 20px; border-radius: 12px; border: 1px solid #334155;"},
      {"table", "width: 100%; border-collapse: collapse; margin-top: 10px;"},
      {"th, td", "padding: 10px 14px; text-align: left; border-bottom: 1px solid #334155;"},
      {"th", "color: #38BDF8; font-size: 13px;"},
      {".footer", "text-align: center; margin-top: 40px; color: #64748B; font-size: 12px;"},
  };
  // Doubled braces stand for single ones in a fmt pattern, so the pair for "th" comes out as "th {
  // color: #38BDF8; font-size: 13px; }".
  for (const auto& [selector, decls] : STYLE) line(3, fmt::format("{} {{ {} }}", selector, decls));
  line(2, "</style>");
  line(1, "</head>");
  line(1, "<body>");
  line(2, "<div class=\"header\">");
  line(3, "<h1>" + T("rpt_h1") + "</h1>");
  line(3, "<p>" + T("rpt_coll_lbl") + ": <strong>" + name + "</strong> | Kestrix " + html_escape(APP_VERSION) + "</p>");
  line(3, "<div class=\"seal\">" + T("rpt_seal") + "</div>");
  line(2, "</div>");
  line(2, "<div class=\"grid\">");
  card("rpt_preserved", reports::group_thousands(m.total_files));
  card("rpt_volume", fmt::format("{:.2f} GB", total_gb));
  card("rpt_dups", reports::group_thousands(m.duplicate_files));
  card("rpt_hygiene", reports::group_thousands(m.hygiene_files));
  card("rpt_docs", reports::group_thousands(m.doc_files));
  card("rpt_sims", reports::group_thousands(m.similarity_discards));
  // This card holds words and not a number, so it replaces the large type that the style sheet
  // gives to card values.
  card("rpt_src_status", src_status, "<p style=\"color:#34D399; font-size:16px;\">");
  line(2, "</div>");
  line(2, "<div class=\"table-box\" style=\"margin-bottom: 30px;\">");
  section_heading(3, "rpt_ba_title");
  table(3, {"rpt_ba_col_metric", "rpt_ba_col_before", "rpt_ba_col_after"}, ba_rows);
  line(2, "</div>");
  line(2, "<div class=\"chart-box\">");
  section_heading(3, "rpt_chart_title");
  // The chart is one piece of text without line breaks, so only its start is indented. When there
  // are no years it is the placeholder paragraph.
  line(3, chart);
  line(2, "</div>");
  line(2, "<div class=\"table-box\" style=\"margin-bottom: 30px;\">");
  section_heading(3, "rpt_loc_title");
  table(3, {"rpt_col_city", "rpt_col_cnt"}, loc_rows);
  line(2, "</div>");
  line(2, "<div class=\"table-box\">");
  section_heading(3, "rpt_trips_title");
  table(3, {"rpt_col_period", "rpt_col_trip_loc", "rpt_col_cnt"}, trip_rows);
  line(2, "</div>");
  line(2, "<div class=\"footer\">");
  line(3, "<p>" + T("rpt_footer_1") + "<br>" + T("rpt_footer_2") + "</p>");
  // closing_line has already escaped its text, which is why it is not passed through T like the
  // lines around it.
  line(3, "<p>" + closing_line(lang) + "</p>");
  line(2, "</div>");
  line(1, "</body>");
  line(0, "</html>");
  return page;
}

namespace {

// Exports the collection's audit trail beside the page; false when there is no catalog to export.
bool request_audit_csv(const std::string& output_dir, const std::string& collection_name) {
  // The catalog may lie beside the output folder and not in it; these are the additional folders
  // for the search.
  const std::vector<std::string> extra = collection_report::extra_scan_dirs(output_dir);
  // Only this collection's own catalog is exported: another collection's trail must never be
  // written under this one's name.
  const std::string db_candidate =
      CatalogLocator::resolve_existing_catalog_db(output_dir, collection_name, "", extra, false);
  // No catalog is not a failure: the false result leaves the audit trail out of both lists of the
  // outcome.
  if (db_candidate.empty()) return false;
  struct stat st {};
  // A path that stat cannot reach is treated as no catalog, so the engine is not opened on it.
  if (::stat(win_extended_path(db_candidate).c_str(), &st) != 0) return false;
  SQLiteCatalogEngine engine(db_candidate);
  // The engine is closed on both ways out. After a failed export the same exception goes on to
  // generate_report, which prints the warning and notes it.
  try {
    // The empty test must come first, because back() may not be called on an empty string. An
    // empty folder gives a bare file name, which is relative to the current directory.
    std::string csv_path = output_dir.empty() || output_dir.back() == '/' ? output_dir + "Kestrix_Audit_Trail.csv"
                                                                           : output_dir + "/Kestrix_Audit_Trail.csv";
    engine.export_audit_csv(csv_path);
  } catch (...) {
    engine.close();
    throw;
  }
  engine.close();
  return true;
}

// Runs one catalog gate: its warning line on failure, and the outcome noted under `name`.
void run_gate(const std::function<std::optional<std::string>()>& gate, const char* io_tag, const char* other_tag,
              const char* name, CollectionReportOutcome* outcome) {
  try {
    // A gate that declines returns no value, and its catalog then appears neither as written nor
    // as unwritten. The outcome is optional, so it is tested before each use.
    if (gate().has_value() && outcome != nullptr) outcome->written.emplace_back(name);
  } catch (const std::exception& e) {
    // The kind of error only chooses the wording of the warning. The exception ends here, so a
    // failing catalog stops neither the next one nor the report. Only types derived from
    // std::exception are caught.
    std::cerr << (is_os_error(e) ? io_tag : other_tag) << e.what() << "\n";
    if (outcome != nullptr) outcome->unwritten.push_back({name, e.what()});
  }
}

}  // namespace

// Runs the page, the audit trail and the catalogs in this order and returns the path of the page.
// `outcome` may be null; otherwise it receives one entry for each report that was written or that
// failed.
std::string HTMLReportEngine::generate_report(const std::string& output_dir, const CatalogSummaryMetrics& metrics,
                                              const std::string& collection_name, bool copy_only, bool dry_run,
                                              const std::string& lang, const std::optional<BeforeStats>& before_stats,
                                              const std::string& profile, bool include_subcatalogs,
                                              const CollectionReportGates& gates, CollectionReportOutcome* outcome) {
  const std::string report_path = output_dir.empty() || output_dir.back() == '/'
                                      ? output_dir + "Collection_General_Report.html"
                                      : output_dir + "/Collection_General_Report.html";
  // A dry run still tells where the page would go, but writes nothing, calls no gate and leaves
  // the outcome as it was.
  if (dry_run) return report_path;
  // A page that cannot be built or written stops none of the other reports: its failure is noted,
  // the audit trail and the catalogs are still written, and then it passes to the caller.
  std::exception_ptr page_failure;
  try {
    // Names come from the user's folders and files, which need not be UTF-8: each ill-formed part
    // is shown as U+FFFD, as in every other report, so that the page can always be written.
    atomic_write_text(report_path,
                      utf8_replacing(render_report_page(metrics, collection_name, copy_only, lang, before_stats)));
    // Noted only once the write has returned, so a page that failed halfway is not listed as
    // written.
    if (outcome != nullptr) outcome->written.emplace_back(collection_report::REPORT_PAGE_NAME);
  } catch (const std::exception& e) {
    // Keeps the exception alive after this handler, with its original type, until it is thrown
    // again at the end.
    page_failure = std::current_exception();
    if (outcome != nullptr) outcome->unwritten.push_back({collection_report::REPORT_PAGE_NAME, e.what()});
  }

  try {
    // The export must stay on the left of the &&: with the null test first, a caller without an
    // outcome would get no audit trail at all.
    if (request_audit_csv(output_dir, collection_name) && outcome != nullptr) {
      outcome->written.emplace_back(collection_report::AUDIT_TRAIL_NAME);
    }
  } catch (const std::exception& e) {
    // The failure is printed and noted but not thrown again, so the catalogs below still run and
    // the caller sees it only through the outcome.
    if (is_os_error(e))
      std::cerr << "[AUDIT CSV EXPORT I/O WARNING] Cannot write 'Kestrix_Audit_Trail.csv': " << e.what() << "\n";
    else
      std::cerr << "[AUDIT CSV EXPORT LOGIC WARNING] Failed exporting 'Kestrix_Audit_Trail.csv': " << e.what()
                << "\n";
    if (outcome != nullptr) outcome->unwritten.push_back({collection_report::AUDIT_TRAIL_NAME, e.what()});
  }

  if (include_subcatalogs) {
    // An empty profile runs both catalogs, "movies" only this one and "music" only the audio one.
    // Any other profile runs neither.
    if (profile.empty() || profile == "movies") {
      run_gate(
          [&] {
            // A gate supplied by the caller replaces the built-in engine. The dry-run argument is
            // a plain false, because a real dry run has already returned above.
            return gates.cinema ? gates.cinema(output_dir, false, lang)
                                : CinemaCatalogEngine::generate_catalog_if_cinema(output_dir, false, lang);
          },
          "[CINEMA CATALOG I/O WARNING] Cannot write catalog: ", "[CINEMA CATALOG WARNING] Failed generating catalog: ",
          collection_report::CINEMA_CATALOG_NAME, outcome);
    }
    if (profile.empty() || profile == "music") {
      run_gate(
          [&] {
            // Same choice as for the cinema catalog, with the audio engine as the default.
            return gates.audio ? gates.audio(output_dir, false, lang)
                               : AudioCatalogEngine::generate_catalog_if_audio(output_dir, false, lang);
          },
          "[AUDIO CATALOG I/O WARNING] Cannot write catalog: ", "[AUDIO CATALOG WARNING] Failed generating catalog: ",
          collection_report::AUDIO_CATALOG_NAME, outcome);
    }
  }
  // Thrown last, after the other reports have had their turn. The path below is therefore returned
  // only when the page was really written.
  if (page_failure) std::rethrow_exception(page_failure);
  return report_path;
}

}  // namespace kestrix
