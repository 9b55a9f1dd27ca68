#pragma once
// Names that this engine composes stay within the 255-byte limit of one path component: the
// stem is cut at a UTF-8 character boundary and the extension kept, so no caller needs cuts of
// its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix::transfer {

inline constexpr std::size_t COMPONENT_MAX_BYTES = 255;

// `stem` + `tail` + `ext`, with `stem` cut at a character boundary so that the whole fits
// COMPONENT_MAX_BYTES (when `tail` and `ext` alone pass the limit, `ext` is cut too).
std::string fit_component(std::string_view stem, std::string_view tail, std::string_view ext);

// The collision candidate `counter` of the path `path`: its last component's stem followed by
// "_" and the counter with at least three digits, then its extension ("a.jpg", 1 -> "a_001.jpg";
// "archive.tar.gz" -> "archive.tar_001.gz"; "README" -> "README_001"), within the limit.
std::string collision_candidate(std::string_view path, long long counter);

// Whether the file name `name` is `wanted` or one of the names collision_candidate gives it.
bool is_name_or_collision_of(std::string_view name, std::string_view wanted);

// The error text of an operating-system error number, as log lines and report rows give it.
std::string os_error_text(int err);

}  // namespace kestrix::transfer
