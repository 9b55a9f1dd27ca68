#pragma once
// Inside the online engine: the commit rename and its waits, as the test seams leave them.

#include <string>
#include <system_error>

namespace kestrix::online_detail {

// Renames without replacing an existing file (the injected rename in tests).
std::error_code commit_rename(const std::string& from, const std::string& to);
// Seconds to wait after the given number of failed attempts (1 or 2).
double commit_wait(int failed_attempts);

}  // namespace kestrix::online_detail
