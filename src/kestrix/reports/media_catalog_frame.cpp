/*
 * Turns catalog data into a CSV file and an HTML page, and decides whether a folder gets an audio
 * catalog at all. For the CSV, each row cell is guarded and turned into text, the records gather
 * in one string, and that string is written atomically in one go. For the page, the shell joins
 * fixed markup with the caller's pieces, and a separate call writes the result. The sub-folder
 * test and the pruning of a walk share one path-joining helper. Nothing is kept between calls, so
 * the order of steps is the caller's to keep.
 */
#include "kestrix/reports/media_catalog_frame.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "kestrix/app_info.hpp"
#include "kestrix/io_atomic/formats/html_escape.hpp"
#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/formats/csv_writer.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix {

namespace {

// Uses stat and not lstat, so a link is judged by what it points to: a link to a folder counts as
// a folder, a dangling link as absent.
bool stat_path(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// An empty folder gives the bare name, since adding a slash would turn a relative name into one at
// the root.
std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The last name of a path after a lexical normalisation: repeated and trailing separators and
// "." components dropped, ".." resolved by text.
std::string normalised_last_name(const std::string& path) {
  std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  // Normalising keeps a trailing separator, and filename() of "/data/My Audio/" would then be
  // empty. The separators are cut off first, which gives "My Audio"; the size test in the loop
  // leaves a lone "/" whole.
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  std::filesystem::path q(s);
  std::string name = q.filename().string();
  if (name == "." || name == "..") return "";
  return name;
}

// A real number as Python's repr writes it: the shortest digits that read back to the same
// value, fixed notation for decimal exponents from -4 to 15, else scientific.
std::string python_float_text(double v) {
  // NaN and the infinities must leave here, because the code below cuts the text at its 'e' and
  // they have none.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Both zeros compare equal to 0.0, so the sign has to be read from the sign bit.
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back to the same
  // double. That is at most 24 characters, so the buffer is ample and the error code needs no
  // test.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci = [-]d[.ddd]e(+|-)XX
  bool negative = false;
  std::size_t at = 0;
  if (sci[0] == '-') {
    negative = true;
    at = 1;
  }
  std::size_t e_pos = sci.find('e');
  std::string mantissa = sci.substr(at, e_pos - at);
  // atoi reads the sign too: "e+03" gives 3, "e-05" gives -5.
  int exponent = std::atoi(sci.c_str() + e_pos + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out = negative ? "-" : "";
  // From here the value is digits with the point after the first one, times ten to the exponent;
  // fixed notation only moves that point.
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      // 0.00025 arrives as "2.5e-04": digits "25", exponent -4, so three zeros follow "0." and the
      // result is "0.00025".
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      // 1500 arrives as "1.5e+03": digits "15", four integer places, so two zeros are added and
      // ".0" marks it as a real number, "1500.0".
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        // 12.5 arrives as "1.25e+01": two integer places split "125" into "12" and "5".
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  // The exponent has a sign and at least two digits, as in "1.5e-07" or "1e+100".
  out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out;
}

}  // namespace

std::string catalog_csv_cell_text(const CsvCell& cell) {
  // The guard runs before the kind is tested, so the text is made from what the guard returns and
  // not from the raw cell.
  CsvCell safe = csv_safe_cell(cell);
  if (std::holds_alternative<std::monostate>(safe)) return "";
  if (const auto* i = std::get_if<std::int64_t>(&safe)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&safe)) return python_float_text(*d);
  if (const auto* b = std::get_if<bool>(&safe)) return *b ? "True" : "False";
  // Text is taken to be the last kind left. A new kind in CsvCell needs its own branch above, or
  // std::get throws here.
  return std::get<std::string>(safe);
}

bool BaseMediaCatalogEngine::_has_any_subdir(const std::string& collection_dir, const std::vector<std::string>& subdirs,
                                              std::string_view fallback_suffix) {
  if (collection_dir.empty()) return false;
  struct stat st {};
  if (!stat_path(win_extended_path(collection_dir), st)) return false;
  for (const auto& name : subdirs) {
    struct stat sub {};
    if (stat_path(win_extended_path(join_path(collection_dir, name)), sub) && S_ISDIR(sub.st_mode)) return true;
  }
  if (fallback_suffix.empty()) return false;
  // Only the folder's name is lower-cased, not the suffix, so callers must pass the suffix in
  // lower case: "My Audio/" matches "audio" but would never match "Audio".
  const std::string last = unicode_lower(normalised_last_name(collection_dir));
  // The length test must come first: with a name shorter than the suffix the subtraction would
  // wrap round and substr would throw.
  return last.size() >= fallback_suffix.size() &&
         std::string_view(last).substr(last.size() - fallback_suffix.size()) == fallback_suffix;
}

// The whole table is built in memory before the file is touched, so an exception while a cell is
// converted leaves the disk as it was.
void BaseMediaCatalogEngine::_write_csv_atomic(const std::string& csv_path, const std::vector<std::string>& headers,
                                                const std::vector<std::vector<CsvCell>>& rows) {
  CsvRecordWriter writer(',', false);
  std::string text;
  writer.append_record(text, std::span<const std::string>(headers));
  std::vector<std::string> cells;
  for (const auto& row : rows) {
    // One vector serves all rows; clearing it drops the previous row's cells but keeps the
    // storage.
    cells.clear();
    cells.reserve(row.size());
    for (const auto& cell : row) cells.push_back(catalog_csv_cell_text(cell));
    writer.append_record(text, std::span<const std::string>(cells));
  }
  TextWriteOptions options;
  // The byte-order mark lets spreadsheet programs such as Excel recognise the file as UTF-8.
  options.encoding = "utf-8-sig";
  options.newline = "";
  // Names of the user's files need not be UTF-8: each ill-formed part becomes U+FFFD, as in every
  // report, so that the catalog can always be written.
  atomic_write_text(csv_path, utf8_replacing(text), options);
}

std::string BaseMediaCatalogEngine::_write_html_atomic(const std::string& html_path, const std::string& html_content) {
  atomic_write_text(html_path, utf8_replacing(html_content));
  return html_path;
}

std::string BaseMediaCatalogEngine::_render_catalog_shell(const CatalogShellParts& p) {
  // Escaped once here and used twice, in the title and in the header line. The other pieces go in
  // raw, so a new piece taken from file names must be escaped by whoever builds it.
  const std::string name = html_escape(p.collection_name);
  const std::string version = html_escape(APP_VERSION);
  std::string page;
  // Only a size hint that spares reallocations; the string still grows when the pieces left out of
  // the sum are long.
  page.reserve(4096 + p.kpis_html.size() + p.banner_html.size() + p.filters_html.size() + p.thead_html.size() +
               p.tbody_html.size() + p.script_js.size());
  auto line = [&page](std::string_view text) {
    page += text;
    page += '\n';
  };
  line("<!DOCTYPE html>");
  line("<html lang=\"en\">");
  line("<head>");
  line("<meta charset=\"UTF-8\">");
  line("<title>" + p.page_title + " \u2014 " + name + "</title>");
  line("<style>");
  line("  body { font-family: 'Segoe UI', Tahoma, sans-serif; background: #090A0F; color: #F8FAFC; margin: 0; padding: 24px; }");
  line("  .hdr { border-bottom: 2px solid " + p.accent_hex +
       "; padding-bottom: 14px; margin-bottom: 20px; display: flex; justify-content: space-between; align-items: center; flex-wrap: wrap; gap: 10px; }");
  line("  .hdr h1 { margin: 0; color: " + p.accent_hex + "; font-size: 24px; }");
  line("  .kpis { display: grid; grid-template-columns: repeat(auto-fit, minmax(150px, 1fr)); gap: 12px; margin-bottom: 20px; }");
  line("  .kpi { background: #151926; border: 1px solid #1E293B; border-radius: 10px; padding: 14px; text-align: center; }");
  line("  .kpi h3 { margin: 0; font-size: 11px; color: #94A3B8; text-transform: uppercase; }");
  line("  .kpi p { margin: 6px 0 0; font-size: 22px; font-weight: bold; color: #F8FAFC; }");
  line("  .filters { display: flex; flex-wrap: wrap; gap: 10px; background: #151926; padding: 14px; border-radius: 10px; border: 1px solid #1E293B; margin-bottom: 16px; }");
  line("  .filters input, .filters select { background: #0F111A; color: #F8FAFC; border: 1px solid #334155; border-radius: 6px; padding: 8px 10px; font-size: 13px; }");
  line("  .filters input { flex: 1; min-width: 220px; }");
  line("  table { width: 100%; border-collapse: collapse; background: #151926; border-radius: 10px; overflow: hidden; }");
  line("  th, td { padding: 10px 12px; text-align: left; border-bottom: 1px solid #1E293B; font-size: 13px; }");
  line("  th { background: #1E293B; color: " + p.accent_hex + "; font-size: 12px; text-transform: uppercase; }");
  line("  tr:hover { background: #1E293B; }");
  line("</style>");
  line("</head>");
  line("<body>");
  line("  <div class=\"hdr\">");
  line("    <div>");
  line("      <h1>" + p.heading_html + "</h1>");
  line("      <div style=\"color:#94A3B8;font-size:13px;\">Collection: <strong>" + name + "</strong> | " + version +
       "</div>");
  line("    </div>");
  line("    <div style=\"color:#34D399;font-size:12px;font-weight:bold;\">\u2714 100% Offline Self-Contained Catalog + Excel CSV</div>");
  line("  </div>");
  line("  <div class=\"kpis\">" + p.kpis_html + "</div>");
  line("  " + p.banner_html);
  line("  <div class=\"filters\">" + p.filters_html + "</div>");
  line("  <table id=\"" + p.table_id + "\">");
  line("    <thead>" + p.thead_html + "</thead>");
  line("    <tbody>" + p.tbody_html + "</tbody>");
  line("  </table>");
  // The script stands after the table because an inline script runs as soon as it is parsed, and
  // the rows must exist by then. Its text must not contain a closing script tag, which would end
  // the block early.
  line("<script>" + p.script_js + "</script>");
  line("</body>");
  page += "</html>";
  return page;
}

std::optional<std::string> AudioCatalogEngine::generate_catalog_if_audio(const std::string& collection_dir, bool dry_run,
                                                                         const std::string& lang) {
  if (dry_run) return std::nullopt;
  // An empty result means there is no audio to catalog; a failed write is told apart from it
  // because it leaves as an exception.
  if (!_has_any_subdir(collection_dir, {"Music", "Audiobooks"}, "audio")) return std::nullopt;
  return generate_catalog(collection_dir, lang);
}

void BaseMediaCatalogEngine::_prune_catalog_subfolders(platform::WalkFolder& folder) {
  const std::string display = clean_display_path(folder.path());
  auto& subs = folder.subfolders();
  // The listing is edited in place, and the sub-folders that stay keep their order.
  subs.erase(std::remove_if(subs.begin(), subs.end(),
                            [&](const platform::DirEntry& d) {
                              // The name tests come first, so the link test, which needs a full
                              // path, is reached only by names that passed them. Following links
                              // could lead a walk back into a parent folder or list the same media
                              // twice.
                              return is_toxic_dir_name(d.name) || (!d.name.empty() && d.name[0] == '.') ||
                                     is_reparse_or_symlink_dir(join_path(display, d.name));
                            }),
             subs.end());
}

}  // namespace kestrix
