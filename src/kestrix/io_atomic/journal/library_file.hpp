#pragma once
// A file of the library named by a catalog row or a journal line. The catalog and the journal
// copies lie on the library drive, where anyone who can write there can change them: what a row
// or a line says of a file is a hint, never a warrant. Only a regular file strictly inside the
// library, reached from the library folder without a link, counts as one, and only while it holds
// the bytes it is said to hold (read from the one descriptor it was opened by).

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/journal/journal_reader.hpp"

namespace kestrix {

// Opens `path` (plain or long-path form) for reading when it lies strictly inside the folder
// `library_root`: the root as it is named, then every folder below it and the file opened
// relative to its parent's descriptor without following a link, the file without waiting (a FIFO
// is no library file). Returns the descriptor of a regular file (the caller closes it), or -1
// with `why` saying what is wrong (outside the library, a link, not a regular file, missing).
int open_library_file(std::string_view library_root, std::string_view path, std::string* why = nullptr);

// Whether `path` is a library file (as open_library_file has it) that holds exactly `size` bytes
// whose SHA-256 is `sha256`: match, or differ / unreadable with `why`.
BytesCheck check_library_file_bytes(std::string_view library_root, std::string_view path, std::int64_t size,
                                   const std::string& sha256, std::string* why = nullptr);

// Whether `path` is a library file (as open_library_file has it) holding the content a catalog
// row names by its `size` and `hash`: exactly those bytes when `hash_is_sha256` (the SHA-256 of
// the whole file); else (a hash of part of a large file) a file of that size. Read from the one
// descriptor it was opened by.
bool library_file_holds(std::string_view library_root, std::string_view path, std::int64_t size,
                        const std::string& hash, bool hash_is_sha256);

}  // namespace kestrix
