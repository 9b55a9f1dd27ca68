#pragma once
// Number texts shared by the collection report and the catalog pages.

#include <cstdint>
#include <string>

namespace kestrix::reports {

// A whole number with a comma between groups of three digits: 1234567 -> "1,234,567".
std::string group_thousands(std::int64_t n);

}  // namespace kestrix::reports
