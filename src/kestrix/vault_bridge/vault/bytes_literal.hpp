#pragma once
// Bytes shown the way error texts of the vault format write them: as a bytes literal,
// b'...' with escapes, so that any byte sequence is readable on one line.

#include <string>
#include <string_view>

namespace kestrix::vault {

// The letter b, a quote, every byte, the quote again. The quote is the apostrophe, or the
// double-quote character when the bytes hold an apostrophe and no double quote. Printable ASCII
// (0x20 to 0x7E) stands for itself, except that the backslash is doubled and the quote in use
// gets a backslash in front; tab, line feed and carriage return are \t, \n and \r; every other
// byte is \x and two lower-case hexadecimal digits.
std::string bytes_literal(std::string_view bytes);

}  // namespace kestrix::vault
