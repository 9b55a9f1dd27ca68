#pragma once
// The one CSV record writer of the reports (audit trail, skipped items and the later ones): UTF-8
// text in the manner of RFC 4180 with a separator of the caller's choice.
//
// - A record is its cells joined by the separator and ended by CR LF, whatever the platform.
// - A cell is enclosed in double quotes only when it contains the separator, a double quote, a
//   carriage return or a line feed; a double quote inside such a cell is doubled. Every other
//   cell is written bare.
// - A file may begin with the UTF-8 byte-order mark, which spreadsheets take as the encoding.
//
// The writer only formats: guarding cells against spreadsheet formulas is csv_safe_cell's job
// (names.hpp), done by the caller on the cells that need it, before they reach the writer.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::string_view CSV_UTF8_BOM = "\xEF\xBB\xBF";
inline constexpr std::string_view CSV_RECORD_END = "\r\n";
inline constexpr char CSV_DEFAULT_SEPARATOR = ',';

class CsvRecordWriter {
 public:
  // `separator` may be any byte but the double quote, CR and LF (InvalidArgumentError).
  explicit CsvRecordWriter(char separator = CSV_DEFAULT_SEPARATOR, bool byte_order_mark = true);

  char separator() const noexcept { return separator_; }
  // What a file begins with: the byte-order mark, or nothing.
  std::string_view preamble() const noexcept { return byte_order_mark_ ? CSV_UTF8_BOM : std::string_view(); }

  // Appends one cell as it is written (quoted when it must be), without separator.
  void append_cell(std::string& out, std::string_view cell) const;
  // Appends one whole record (cells, separators, CR LF).
  void append_record(std::string& out, std::span<const std::string> cells) const;
  void append_record(std::string& out, std::span<const std::string_view> cells) const;
  void append_record(std::string& out, std::initializer_list<std::string_view> cells) const;
  // One whole record as text.
  std::string record(std::span<const std::string> cells) const;
  std::string record(std::initializer_list<std::string_view> cells) const;

 private:
  char separator_;
  bool byte_order_mark_;
};

}  // namespace kestrix
