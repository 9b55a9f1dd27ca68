/*
 * Formats cells into CSV records by appending to a string that the caller owns. The append_record
 * overloads and both record forms end up in the append_cells template, which calls append_cell for
 * each cell and closes the record.
 */
#include "kestrix/io_atomic/formats/csv_writer.hpp"

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

// A template because the overloads pass containers with different element types. With no cells at
// all, only the record end is written.
template <class Cells>
void append_cells(const CsvRecordWriter& writer, std::string& out, const Cells& cells) {
  bool first = true;
  for (const auto& cell : cells) {
    if (!first) out.push_back(writer.separator());
    first = false;
    writer.append_cell(out, cell);
  }
  out.append(CSV_RECORD_END);
}

}  // namespace

CsvRecordWriter::CsvRecordWriter(char separator, bool byte_order_mark)
    : separator_(separator), byte_order_mark_(byte_order_mark) {
  // These characters already have a meaning in append_cell's quoting, so a reader could not tell
  // them from a separator.
  if (separator == '"' || separator == '\r' || separator == '\n') {
    throw InvalidArgumentError("a CSV separator cannot be a double quote or a line break");
  }
}

// The first pass only decides whether quotes are needed. With ',' as separator, a,b becomes "a,b"
// and 5" becomes "5""".
void CsvRecordWriter::append_cell(std::string& out, std::string_view cell) const {
  bool quote = false;
  for (char c : cell) {
    if (c == separator_ || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(cell);
    return;
  }
  out.reserve(out.size() + cell.size() + 2);
  out.push_back('"');
  for (char c : cell) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
}

void CsvRecordWriter::append_record(std::string& out, std::span<const std::string> cells) const {
  append_cells(*this, out, cells);
}

void CsvRecordWriter::append_record(std::string& out, std::span<const std::string_view> cells) const {
  append_cells(*this, out, cells);
}

void CsvRecordWriter::append_record(std::string& out, std::initializer_list<std::string_view> cells) const {
  append_cells(*this, out, cells);
}

// The result leaves out preamble(), which the caller writes once at the start of a file.
std::string CsvRecordWriter::record(std::span<const std::string> cells) const {
  std::string out;
  append_record(out, cells);
  return out;
}

std::string CsvRecordWriter::record(std::initializer_list<std::string_view> cells) const {
  std::string out;
  append_record(out, cells);
  return out;
}

}  // namespace kestrix
