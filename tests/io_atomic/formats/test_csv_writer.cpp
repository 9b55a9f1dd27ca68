/*
 * Checks CSV output cell by cell, then as whole records, and last the byte order mark and the
 * refused separators. The writer appends to a string that the caller owns, so records can be built
 * up one after another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/csv_writer.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"

using namespace kestrix;

TEST(CsvRecordWriter, QuotesOnlyAroundTheSeparatorQuotesAndLineBreaks) {
  struct Case {
    char separator;
    std::string cell;
    std::string written;
  };
  // Quoting depends on the chosen separator: "a;b" stays bare with a comma and is quoted with a
  // semicolon. Inner quotes are doubled, so a single quote character becomes four: two for itself
  // and two around it.
  const Case cases[] = {
      {',', "plain", "plain"},
      {',', "", ""},
      {',', "a,b", "\"a,b\""},
      {',', "say \"hi\"", "\"say \"\"hi\"\"\""},
      {',', "\"", "\"\"\"\""},
      {',', "two\r\nlines", "\"two\r\nlines\""},
      {',', "cr\ronly", "\"cr\ronly\""},
      {',', "lf\nonly", "\"lf\nonly\""},
      {',', "a;b", "a;b"},
      {',', " spaced ", " spaced "},
      {',', "tab\there", "tab\there"},
      {',', "'=guarded", "'=guarded"},
      {',', "Évian", "Évian"},
      {';', "a;b", "\"a;b\""},
      {';', "a,b", "a,b"},
      {'\t', "a\tb", "\"a\tb\""},
  };
  for (const Case& c : cases) {
    const CsvRecordWriter w(c.separator);
    std::string out;
    w.append_cell(out, c.cell);
    EXPECT_EQ(out, c.written) << c.cell;
  }
}

TEST(CsvRecordWriter, RecordsEndWithCrLf) {
  const CsvRecordWriter comma;
  EXPECT_EQ(comma.record({"ID", "a,b", "", "x"}), "ID,\"a,b\",,x\r\n");
  // A record without cells is still a line, while an empty cell between others leaves two
  // separators side by side.
  EXPECT_EQ(comma.record({}), "\r\n");
  const std::vector<std::string> cells = {"1", "two", "3;4"};
  EXPECT_EQ(comma.record(cells), "1,two,3;4\r\n");
  const CsvRecordWriter semicolon(';');
  EXPECT_EQ(semicolon.record(cells), "1;two;\"3;4\"\r\n");

  std::string out;
  comma.append_record(out, {"a"});
  comma.append_record(out, cells);
  EXPECT_EQ(out, "a\r\n1,two,3;4\r\n");
}

TEST(CsvRecordWriter, ByteOrderMarkIsOptional) {
  EXPECT_EQ(CsvRecordWriter().preamble(), "\xEF\xBB\xBF");
  EXPECT_EQ(CsvRecordWriter(';', false).preamble(), "");
}

TEST(CsvRecordWriter, RefusesSeparatorsThatCannotBeQuoted) {
  // These three characters already have a meaning in quoted text or at the end of a record.
  for (char bad : {'"', '\r', '\n'}) EXPECT_THROW(CsvRecordWriter{bad}, InvalidArgumentError);
}
