/*
 * Renders a finished run as CSV text and as one HTML page. The CSV side passes each row cell
 * through the formula guard, turns it into text and lets the record writer quote it. The HTML side
 * first builds the table rows and the source list as ready markup, then joins them with the style
 * sheet and the tiles, and writes the page in a single step at the end. Names and paths are
 * escaped while the rows are built, so the joined fragments must not be escaped again. Nothing
 * here sorts the folders or groups: they appear in the order the caller gives.
 */
#include "kestrix/dedup_tool/engine/dedup_reports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kestrix/app_info.hpp"
#include "kestrix/io_atomic/formats/html_escape.hpp"
#include "kestrix/dedup_tool/engine/dedup_paths.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/formats/csv_writer.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix::dedup {

namespace {

// The order here must match the cell array built in dedup_csv_text; nothing but position ties a
// value to its heading.
constexpr const char* CSV_HEADER[] = {"Action",           "Category",        "Size_Bytes",        "SHA256",
                                      "Master_Kept_Path", "Moved_From_Path", "Moved_To_Or_Detail"};

// Gives the text of a cell after the guard has seen it. An absent value becomes an empty cell, and
// bad UTF-8 is replaced only in text, the one kind that can hold it. The final std::get relies on
// the other kinds having returned already, so a kind added to CsvCell needs its own branch above
// it.
std::string cell_text(const CsvCell& cell) {
  if (std::holds_alternative<std::monostate>(cell)) return "";
  if (const auto* i = std::get_if<std::int64_t>(&cell)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&cell)) return json_number_text(*d);
  if (const auto* b = std::get_if<bool>(&cell)) return *b ? "True" : "False";
  return utf8_replacing(std::get<std::string>(cell));
}

// A name from the run, made readable and escaped for the page.
std::string esc(std::string_view text) { return html_escape(utf8_replacing(text)); }

// The whole style sheet is inlined in the page, so the report can be moved or opened alone.
// mode_color is pasted in as it stands and must be a valid CSS colour.
std::string page_style(const std::string& mode_color) {
  std::string css;
  css += "body{font-family:'Segoe UI',system-ui,sans-serif;background:#0b0f17;color:#e2e8f0;margin:0;padding:28px}\n";
  css += ".wrap{max-width:1120px;margin:0 auto}\n";
  css += ".hdr{background:#151926;border:1px solid #283246;border-radius:14px;padding:22px 26px;display:flex;"
         "justify-content:space-between;align-items:center;flex-wrap:wrap;gap:12px}\n";
  css += ".hdr h1{font-size:22px;color:#38bdf8;margin:0}\n";
  css += ".hdr p{font-size:13px;color:#94a3b8;margin:4px 0 0 0}\n";
  css += ".badge{background:" + mode_color +
         ";color:#041019;font-weight:800;font-size:12px;padding:6px 14px;border-radius:999px}\n";
  css += ".kpis{display:grid;grid-template-columns:repeat(auto-fit,minmax(195px,1fr));gap:12px;margin:18px 0}\n";
  css += ".kpi{background:#151926;border:1px solid #283246;border-radius:12px;padding:14px 16px}\n";
  css += ".kpi .k{font-size:11px;color:#94a3b8;text-transform:uppercase;font-weight:700}\n";
  css += ".kpi .v{font-size:20px;font-weight:800;color:#f8fafc;font-family:Consolas,monospace;margin-top:4px}\n";
  css += ".kpi .s{font-size:12px;color:#10b981;margin-top:2px}\n";
  css += ".card{background:#151926;border:1px solid #283246;border-radius:14px;padding:18px 22px;margin-bottom:16px}\n";
  css += ".card h2{font-size:15px;color:#38bdf8;text-transform:uppercase;letter-spacing:0.5px;margin:0 0 12px 0}\n";
  css += "table{width:100%;border-collapse:collapse;font-size:12.5px}\n";
  css += "th,td{padding:8px 10px;border-bottom:1px solid #1e293b;text-align:left;vertical-align:top}\n";
  css += "th{color:#94a3b8;font-size:11px;text-transform:uppercase;background:#0e131d}\n";
  css += ".num{text-align:right;font-family:Consolas,monospace;white-space:nowrap}\n";
  css += "code{font-family:Consolas,monospace;font-size:11.5px;color:#bae6fd;word-break:break-all}\n";
  css += ".bar-bg{width:100%;height:8px;background:#0e131d;border-radius:99px;overflow:hidden}\n";
  css += ".bar-fill{height:100%;background:linear-gradient(90deg,#38bdf8,#10b981)}\n";
  css += ".tag-100{color:#34d399;background:#064e3b;font-weight:800;font-size:10.5px;padding:2px 7px;"
         "border-radius:6px;white-space:nowrap}\n";
  css += ".tag-hi{color:#fcd34d;background:#78350f;font-weight:800;font-size:10.5px;padding:2px 7px;"
         "border-radius:6px;white-space:nowrap}\n";
  css += ".tag-lock{color:#93c5fd;background:#1e3a8a;font-weight:700;font-size:10.5px;padding:2px 6px;"
         "border-radius:5px}\n";
  css += ".muted{color:#94a3b8;text-align:center;padding:14px}\n";
  css += "ul{margin:0;padding-left:20px;line-height:1.7;font-size:13px}\n";
  css += ".ft{text-align:center;font-size:11.5px;color:#64748b;margin-top:20px}\n";
  return css;
}

// Label, value and sub-text go into the markup unescaped, so pass only fixed text or formatted
// numbers; a name from the run would have to go through esc first.
std::string tile(const std::string& label, const std::string& value, const std::string& sub,
                 const std::string& value_style = "") {
  std::string v = value_style.empty() ? "<div class=\"v\">" : "<div class=\"v\" style=\"" + value_style + "\">";
  return "<div class=\"kpi\"><div class=\"k\">" + label + "</div>" + v + value + "</div><div class=\"s\">" + sub +
         "</div></div>\n";
}

}  // namespace

// The finder's cells follow the one formula guard of every CSV the program writes.
CsvCell _csv_safe(const CsvCell& value) { return csv_safe_cell(value); }

// With no rows the result is the header record alone. The cells vector is reused for each record,
// so it must be cleared before a row is filled.
std::string dedup_csv_text(const std::vector<DedupReportRow>& rows) {
  const CsvRecordWriter writer(',', true);
  std::string out;
  std::vector<std::string> cells;
  cells.assign(std::begin(CSV_HEADER), std::end(CSV_HEADER));
  writer.append_record(out, cells);
  for (const DedupReportRow& r : rows) {
    // The size stays an integer here instead of becoming text, so the guard can tell it from a
    // text cell.
    const CsvCell row[] = {r.action,          r.category,        r.size_bytes,         r.sha256,
                           r.master_kept_path, r.moved_from_path, r.moved_to_or_detail};
    cells.clear();
    // The guard must run before the conversion to text: a number such as -5 passes it unchanged,
    // while the text "-5" would get an apostrophe.
    for (const CsvCell& c : row) cells.push_back(cell_text(_csv_safe(c)));
    writer.append_record(out, cells);
  }
  return out;
}

// The tables come from the list parameters, not from the lists of the same kind inside metrics, so
// the caller must pass the ones it wants shown. Only the tiles and the mode badge read metrics.
std::string generate_dedup_html_report(const std::string& out_path, const DedupMetrics& metrics,
                                       const std::vector<DedupPreviewGroup>& preview_groups,
                                       const std::vector<DedupFolderOverlap>& dup_folders,
                                       const InsertionOrderedMap<DedupExtStat>& ext_breakdown,
                                       const std::vector<std::string>& source_dirs,
                                       const std::set<std::string>& locked_refs) {
  const bool dry = metrics.dry_run;
  const std::string mode_badge = dry ? "MODO SIMULA\u00c7\u00c3O (DRY-RUN)" : "EXECU\u00c7\u00c3O REAL CONCLU\u00cdDA";
  const std::string mode_color = dry ? "#f59e0b" : "#10b981";
  // Adds exact copies, variants and temporary junk: 700, 200 and 100 bytes show as 1000. Removed
  // system junk and empty folders have only counts in the metrics and add nothing.
  const std::int64_t total_saved = metrics.exact_dups_bytes + metrics.variants_bytes + metrics.temp_junk_bytes;
  // The floor of 1 avoids dividing by zero when the cache was never asked: 0 of 1 gives 0%. With
  // 30 hits and 10 misses the share is 30 / 40, or 75%.
  const std::int64_t cache_total = std::max<std::int64_t>(1, metrics.cache_hits + metrics.cache_misses);
  const double cache_pct = static_cast<double>(metrics.cache_hits) / static_cast<double>(cache_total) * 100.0;

  std::vector<std::pair<std::string, DedupExtStat>> sorted_exts = ext_breakdown.items();
  // A stable sort keeps extensions of equal volume in their insertion order, so the same input
  // gives the same table. It must come before the cut to 12, which would otherwise drop large
  // entries.
  std::stable_sort(sorted_exts.begin(), sorted_exts.end(),
                   [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  if (sorted_exts.size() > 12) sorted_exts.resize(12);
  // After the sort the front entry is the largest. When it holds 0 bytes the divisor stays 1, so
  // the share below is 0 instead of a division by zero.
  std::int64_t max_ext_b = 1;
  if (!sorted_exts.empty() && sorted_exts.front().second.bytes > 0) max_ext_b = sorted_exts.front().second.bytes;

  std::string ext_rows;
  for (const auto& [ext, stat] : sorted_exts) {
    // The share is relative to the largest extension, not to the total: 400 and 100 bytes give
    // bars of 100% and 25%.
    const double share = static_cast<double>(stat.bytes) / static_cast<double>(max_ext_b) * 100.0;
    // Truncated to a whole percent and raised to at least 2 so that a small entry still shows a
    // bar: 33.9 gives 33, and 0.7 gives 2.
    const auto bar_w = std::max<std::int64_t>(2, static_cast<std::int64_t>(std::trunc(share)));
    ext_rows += "<tr><td><code>" + (ext.empty() ? std::string("(sem ext)") : esc(ext)) + "</code></td><td class=\"num\">" +
                grouped_count(stat.count) + "</td><td class=\"num\"><b>" + format_bytes_human(stat.bytes) +
                "</b></td><td style=\"width:38%\"><div class=\"bar-bg\"><div class=\"bar-fill\" style=\"width:" +
                std::to_string(bar_w) + "%\"></div></div></td></tr>\n";
  }
  if (ext_rows.empty()) ext_rows = "<tr><td colspan=\"4\" class=\"muted\">Nenhuma duplicata encontrada.</td></tr>\n";

  std::string folder_rows;
  for (std::size_t i = 0; i < dup_folders.size() && i < 40; ++i) {
    const DedupFolderOverlap& f = dup_folders[i];
    // From 99.9 up the folder is tagged as 100% identical, so 99.92 reads as 100%; below that one
    // decimal is shown, as 87.46 gives "87.5%".
    const std::string tag = f.overlap_pct >= 99.9
                                ? std::string("<span class=\"tag-100\">100% ID\u00caNTICA</span>")
                                : "<span class=\"tag-hi\">" + fmt::format("{:.1f}", f.overlap_pct) + "% REPETIDA</span>";
    folder_rows += "<tr><td>" + tag + "</td><td><code>" + esc(f.folder) + "</code></td><td><code>" +
                   esc(f.ref_folder) + "</code></td><td class=\"num\">" + std::to_string(f.dup_files) + "/" +
                   std::to_string(f.total_files) + "</td><td class=\"num\"><b>" + format_bytes_human(f.dup_bytes) +
                   "</b></td></tr>\n";
  }
  if (folder_rows.empty()) {
    folder_rows = "<tr><td colspan=\"5\" class=\"muted\">Nenhuma pasta com alta sobreposi\u00e7\u00e3o detectada.</td></tr>\n";
  }

  std::string group_rows;
  // Takes the first 20 as they come; the table's "Top 20" heading holds only if the caller has put
  // the largest groups first. Change this limit and that heading together.
  for (std::size_t i = 0; i < preview_groups.size() && i < 20; ++i) {
    const DedupPreviewGroup& g = preview_groups[i];
    group_rows += "<tr><td><b>" + esc(g.name) + "</b></td><td class=\"num\">" + std::to_string(g.dup_count) +
                  " c\u00f3pia(s)</td><td class=\"num\"><b>" + format_bytes_human(g.saved_bytes) +
                  "</b></td><td><code>" + esc(g.master_path) + "</code></td></tr>\n";
  }
  if (group_rows.empty()) {
    group_rows = "<tr><td colspan=\"4\" class=\"muted\">Nenhum grupo de duplicatas encontrado.</td></tr>\n";
  }

  std::string source_items;
  for (std::size_t i = 0; i < source_dirs.size(); ++i) {
    // The source is turned into a key before the lookup because the set holds keys: "fotos" with
    // current folder /data is looked up as "/data/fotos". The match is exact, so a source that
    // merely lies below a locked folder gets no tag.
    const bool locked = locked_refs.contains(dedup_path_key(source_dirs[i]));
    // Numbers start at 1 on the page, while src_idx in the records starts at 0: source #1 is the
    // one with index 0, the highest priority.
    source_items += "<li><b>#" + std::to_string(i + 1) + "</b> " +
                    (locked ? "<span class=\"tag-lock\">\U0001F512 REFER\u00caNCIA</span> " : "") + "<code>" +
                    esc(source_dirs[i]) + "</code></li>\n";
  }

  // This is the local time at which the page is built, not the time the run started.
  const std::string when = local_time_text(std::chrono::system_clock::now(), "%d/%m/%Y %H:%M:%S");
  const std::string version(APP_VERSION);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"UTF-8\">\n";
  page += "<title>Relat\u00f3rio Kestrix Sorvik (" + version + ")</title>\n";
  page += "<style>\n" + page_style(mode_color) + "</style>\n</head>\n<body>\n<div class=\"wrap\">\n";
  page += "<div class=\"hdr\"><div><h1>Kestrix Sorvik " + version + " \u2014 Relat\u00f3rio de Deduplica\u00e7\u00e3o</h1>";
  page += "<p>Gerado em " + when + " \u2022 Prioridade 0 (Zero Exclus\u00e3o Definitiva de Dados)</p></div>";
  page += "<span class=\"badge\" style=\"background:" + mode_color + "\">" + mode_badge + "</span></div>\n";
  page += "<div class=\"kpis\">\n";
  page += tile("Arquivos Varridos", grouped_count(metrics.total_scanned), format_bytes_human(metrics.total_bytes));
  page += tile("Duplicatas Exatas (SHA-256)", grouped_count(metrics.exact_dups_count),
               format_bytes_human(metrics.exact_dups_bytes));
  page += tile("Variantes *(1).* / C\u00f3pia", grouped_count(metrics.variants_count),
               format_bytes_human(metrics.variants_bytes));
  page += tile("Pastas Vazias Removidas", grouped_count(metrics.empty_dirs_removed),
               "Lixo SO: " + grouped_count(metrics.os_junk_removed) + " | Temp: " + grouped_count(metrics.temp_junk_count));
  page += tile("Espa\u00e7o Total Liber\u00e1vel", format_bytes_human(total_saved),
               "Cache SQLite: " + fmt::format("{:.0f}", cache_pct) + "% hits", "color:#10b981");
  page += "</div>\n";
  page += "<div class=\"card\"><h2>Pastas Analisadas (Ordem de Prioridade)</h2>\n<ul>\n" + source_items + "</ul></div>\n";
  page += "<div class=\"card\"><h2>Espa\u00e7o Recuperado por Extens\u00e3o de Arquivo</h2>\n<table>\n<thead><tr>"
          "<th>Extens\u00e3o</th><th class=\"num\">Duplicatas</th><th class=\"num\">Volume</th><th>Propor\u00e7\u00e3o</th>"
          "</tr></thead>\n<tbody>\n" +
          ext_rows + "</tbody>\n</table></div>\n";
  // No threshold is applied here: the 80% in the heading relies on what the caller put in
  // dup_folders.
  page += "<div class=\"card\"><h2>Pastas 100% Duplicadas &amp; Alta Sobreposi\u00e7\u00e3o (&ge; 80%)</h2>\n<table>\n"
          "<thead><tr><th>Status</th><th>Pasta Repetida</th><th>Pasta Mestre / Refer\u00eancia</th>"
          "<th class=\"num\">Repetidos/Total</th><th class=\"num\">Volume Repetido</th></tr></thead>\n<tbody>\n" +
          folder_rows + "</tbody>\n</table></div>\n";
  page += "<div class=\"card\"><h2>Top 20 Maiores Grupos de Duplicatas Exatas</h2>\n<table>\n<thead><tr>"
          "<th>Arquivo</th><th class=\"num\">C\u00f3pias Extras</th><th class=\"num\">Espa\u00e7o Liberado</th>"
          "<th>Mestre Mantido</th></tr></thead>\n<tbody>\n" +
          group_rows + "</tbody>\n</table></div>\n";
  page += "<div class=\"ft\">Kestrix Sorvik " + version + "</div>\n</div>\n</body>\n</html>\n";

  // The encoding must agree with the charset the page declares in its head, or the accented text
  // would be misread.
  TextWriteOptions options;
  options.encoding = "utf-8";
  // Writing comes last, when the page is complete in memory, so a failure while building it leaves
  // a report already at out_path untouched.
  atomic_write_text(out_path, page, options);
  return out_path;
}

}  // namespace kestrix::dedup
