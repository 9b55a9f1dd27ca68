#pragma once
// The frame shared by the offline media catalogs (cinema and audio): the sub-folder test of
// their gates, the catalog CSV and HTML writers and the self-contained page shell.
//
// Every catalog is built in one order: its gate returns none on a dry run and otherwise applies
// the sub-folder test; generate_catalog walks the collection, writes the CSV, renders the page
// and writes it; the page's path is the catalog's result.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix {

// The eleven pieces a catalog hands to the page shell. page_title, heading_html, accent_hex,
// kpis_html, banner_html, filters_html, table_id, thead_html, tbody_html and script_js are put
// in unchanged (the caller builds them from its own literals and escaped values);
// collection_name is escaped by the shell.
struct CatalogShellParts {
  std::string page_title;
  std::string heading_html;
  std::string collection_name;
  std::string accent_hex;
  std::string kpis_html;
  std::string banner_html;
  std::string filters_html;
  std::string table_id;
  std::string thead_html;
  std::string tbody_html;
  std::string script_js;
};

class BaseMediaCatalogEngine {
 public:
  BaseMediaCatalogEngine() = delete;

  // True when `collection_dir` exists and holds one of `subdirs` as a folder (tried in order),
  // or, failing that, when `fallback_suffix` is not empty and the folder's own last name,
  // lower-cased, ends with it. An empty `collection_dir` gives false without looking at the
  // disk; a path that cannot be examined counts as absent; a file named like a sub-folder does
  // not count.
  static bool _has_any_subdir(const std::string& collection_dir, const std::vector<std::string>& subdirs,
                              std::string_view fallback_suffix = "");

  // Writes a catalog CSV atomically: UTF-8 with a byte-order mark, comma separated, a field
  // quoted only when it holds a comma, a double quote, CR or LF (inner quotes doubled), every
  // record ended by CR LF. The header names are written as given; every row cell passes through
  // csv_safe_cell (numbers in their shortest round-trip form, none as an empty field). Errors of
  // the writer pass to the caller; the previous file then stays as it was.
  static void _write_csv_atomic(const std::string& csv_path, const std::vector<std::string>& headers,
                                const std::vector<std::vector<CsvCell>>& rows);

  // Writes the page atomically as UTF-8 without a byte-order mark, line feeds as the platform's
  // line separator (LF here). Returns `html_path`.
  static std::string _write_html_atomic(const std::string& html_path, const std::string& html_content);

  // The 40-line page: the pieces put into the fixed dark-theme shell, lines joined by LF, no
  // line feed after the last. An inserted text holding line feeds adds lines of its own.
  static std::string _render_catalog_shell(const CatalogShellParts& parts);

  // The catalog walks' prune rule, applied to a folder's listed sub-folders: toxic names, names
  // beginning with a dot, and links or mount points are not entered.
  static void _prune_catalog_subfolders(platform::WalkFolder& folder);
};

// The text of one catalog CSV cell after csv_safe_cell: none -> "", integers in decimal, reals
// in their shortest round-trip form written as a Python float is ("1.5", "2.0", "1e+16"),
// booleans "True"/"False", texts guarded against formulas.
std::string catalog_csv_cell_text(const CsvCell& cell);

// The audio and audiobook catalog (audio_catalog.hpp holds its steps).
class AudioCatalogEngine : public BaseMediaCatalogEngine {
 public:
  AudioCatalogEngine() = delete;

  // None on a dry run (nothing looked at); none when the folder holds neither "Music" nor
  // "Audiobooks" and its name does not end in "audio"; otherwise what generate_catalog returns.
  static std::optional<std::string> generate_catalog_if_audio(const std::string& collection_dir, bool dry_run = false,
                                                              const std::string& lang = "English");
  // Writes "Kestrix_Audio_Catalog.csv" and then "Kestrix_Audio_Catalog.html" into the folder and
  // returns the page's path. Write errors pass to the caller (a failed CSV leaves the old page).
  static std::optional<std::string> generate_catalog(const std::string& collection_dir,
                                                     const std::string& lang = "English");
};

}  // namespace kestrix
