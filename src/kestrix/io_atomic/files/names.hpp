#pragma once
// Values turned into text that is safe or readable where it goes: one path component, a byte
// count for people, and a CSV cell that a spreadsheet never runs as a formula.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace kestrix {

// Longest cleaned name, in code points and in UTF-8 bytes. The byte bound keeps a name of
// non-ASCII characters, with an extension and the staging suffix of an atomic write
// (".staging_<pid>_<tid>.tmp"), inside Linux's 255-byte limit for one component.
inline constexpr std::size_t CLEAN_NAME_MAX_CODE_POINTS = 200;
inline constexpr std::size_t CLEAN_NAME_MAX_BYTES = 200;

// One folder or entity name made safe as a single path component (also on NTFS): the characters
// \ / * ? : " < > | and U+0000..U+001F are removed; spaces and full stops are trimmed from both
// ends; the result is cut to the bounds above and trimmed again; an empty result, or one whose
// part before the first full stop is a reserved device name (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM1-9, LPT1-9, any case), gives `default_name` unchanged.
std::string sanitize_clean_name(std::string_view name, std::string_view default_name = "Unknown");
// A number becomes its decimal text; zero gives `default_name`.
std::string sanitize_clean_name(std::int64_t number, std::string_view default_name = "Unknown");

// "<n> B" below 1024; otherwise the value in KB, MB, GB, TB or PB (steps of 1024) with two
// decimals, choosing the first unit in which it is below 1024.0 before rounding.
std::string format_bytes_human(std::int64_t num_bytes);

// A cell value as the CSV writers hand it over.
using CsvCell = std::variant<std::monostate, std::int64_t, double, bool, std::string>;

// Numbers, booleans and an absent value come back unchanged. Text whose first character after
// leading spaces is = + - @ TAB or CR gets an apostrophe in front (leading spaces kept).
CsvCell csv_safe_cell(const CsvCell& val);
std::string csv_safe_cell(std::string_view text);
inline std::string csv_safe_cell(const std::string& text) { return csv_safe_cell(std::string_view(text)); }
inline std::string csv_safe_cell(const char* text) { return csv_safe_cell(std::string_view(text)); }

}  // namespace kestrix
