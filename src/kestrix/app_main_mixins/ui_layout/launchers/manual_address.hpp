#pragma once
// The address under which the browser opens the local manual: the file URI of the manual's
// absolute path with "?lang=" and the interface language's two-letter code.

#include <string>
#include <string_view>

namespace kestrix {

// "file://" + the absolute POSIX path with every byte outside the unreserved characters and "/"
// percent-encoded (so a space gives %20 and a non-ASCII letter the %XX of each UTF-8 byte).
// Throws std::invalid_argument for a path that is not absolute.
std::string file_uri_of_absolute_path(std::string_view absolute_path);

// The two-letter code of a language name of the interface; "en" for a name it does not know.
std::string manual_language_code(std::string_view lang_name);

// The manual's address: its path in plain form, made absolute with links and relative parts
// resolved (it must exist), as a file URI, then "?lang=" and the code. Throws OSError when the
// path cannot be resolved.
std::string manual_address(std::string_view manual_path, std::string_view lang_name);

}  // namespace kestrix
