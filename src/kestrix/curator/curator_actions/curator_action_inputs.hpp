#pragma once
// What the curator's corrective-action launchers read from the window before an action starts:
// the hour offset of the time shift, the order in which the selection reaches a worker, and the
// collection folder's path key. Plain functions: no toolkit, no file access.

#include <set>
#include <string>
#include <vector>

namespace kestrix {

// The largest hour offset either way.
inline constexpr int CURATOR_SHIFT_HOURS_LIMIT = 720;

// The text of the hour box as a whole number: surrounding white space removed, an optional sign,
// decimal digits only; 0 for anything else (also a number too large to hold).
int curator_parse_shift_hours(const std::string& text);

// True for an offset the time shift accepts: not 0, from -720 to 720.
bool curator_shift_hours_valid(int hours);

// The offset with its sign always shown: "+5", "-3".
std::string curator_signed_hours(int hours);

// The selection in the order a worker takes it: photos first, then every other item; within
// each group by the path in lower case, the exact path breaking ties.
std::vector<std::string> curator_selection_order(const std::set<std::string>& selected);

// The path key of the collection folder "Kestrix <suffix_clean>" under `dst_root`: absolute
// (from `cwd`), lexically normal, letter case kept.
std::string curator_collection_root_key(const std::string& dst_root, const std::string& suffix_clean,
                                        const std::string& cwd);

}  // namespace kestrix
