#pragma once
// The two reports of a duplicate-finder run: the CSV of every action (UTF-8 with a byte-order
// mark, CR LF, minimal quoting, every cell guarded against spreadsheet formulas) and the
// self-contained HTML page with its tiles and three tables. Both are for reading: a name that is
// not valid UTF-8 shows one U+FFFD per bad byte (the manifest keeps the bytes).

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_records.hpp"
#include "kestrix/io_atomic/files/names.hpp"

namespace kestrix::dedup {

inline constexpr const char* DEDUP_REPORT_PREFIX = "Relatorio_Kestrix_Dedup_";
inline constexpr const char* DEDUP_DRY_RUN_TAG = "SIMULACAO_";

// Absent values, integers, floating-point numbers and truth values unchanged; a text whose first
// character after its leading U+0020 blanks is = + - @ TAB or CR gets an apostrophe in front
// (the blanks kept behind it); any other text unchanged.
CsvCell _csv_safe(const CsvCell& value);

// The header and one record per row, every cell through _csv_safe, each record ended by CR LF;
// no byte-order mark (the file writer adds it).
std::string dedup_csv_text(const std::vector<DedupReportRow>& rows);

// Writes the HTML page of a run to `out_path` (atomically, UTF-8, LF line ends) and returns
// `out_path`. `locked_refs` holds the comparison keys of the locked reference folders. Throws
// what the write throws.
std::string generate_dedup_html_report(const std::string& out_path, const DedupMetrics& metrics,
                                       const std::vector<DedupPreviewGroup>& preview_groups,
                                       const std::vector<DedupFolderOverlap>& dup_folders,
                                       const InsertionOrderedMap<DedupExtStat>& ext_breakdown,
                                       const std::vector<std::string>& source_dirs,
                                       const std::set<std::string>& locked_refs);

}  // namespace kestrix::dedup
