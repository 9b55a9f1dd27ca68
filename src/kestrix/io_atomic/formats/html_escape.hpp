#pragma once
// The program's one HTML escape: every value that comes from files, names, tags, metadata or
// translations passes through it before it is put into a page; markup comes only from the
// program's own literals.

#include <string>
#include <string_view>

namespace kestrix {

// "&" first, then "<", ">", the double quote and the single quote become "&amp;", "&lt;",
// "&gt;", "&quot;" and "&#x27;". Safe inside element text and inside quoted attribute values of
// either quote kind.
std::string html_escape(std::string_view text);

}  // namespace kestrix
