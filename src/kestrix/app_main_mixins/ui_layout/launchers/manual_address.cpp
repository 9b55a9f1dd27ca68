/*
 * Turns a manual's path and an interface language name into one browser address. manual_address
 * resolves the path first, hands the absolute result to the percent-encoder and then adds the
 * language code as a query. Nothing is kept between calls.
 */
#include "kestrix/app_main_mixins/ui_layout/launchers/manual_address.hpp"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string file_uri_of_absolute_path(std::string_view absolute_path) {
  // The empty test comes first because front() on an empty view is undefined.
  if (absolute_path.empty() || absolute_path.front() != '/') {
    throw std::invalid_argument("A file address needs an absolute path: " + std::string(absolute_path));
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Room for the worst case, in which each byte grows to three characters, so the loop never
  // reallocates.
  out.reserve(out.size() + absolute_path.size() * 3);
  for (const char ch : absolute_path) {
    // Plain char may be signed; a negative value shifted right would index outside HEX. As
    // unsigned, byte 0xC3 splits into 12 and 3 and gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || c == '/') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

std::string manual_language_code(std::string_view lang_name) {
  for (const auto& [name, iso] : LANG_TO_ISO_CODE) {
    if (name == lang_name) return std::string(iso);
  }
  return "en";
}

std::string manual_address(std::string_view manual_path, std::string_view lang_name) {
  const std::string plain = clean_display_path(manual_path);
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(plain.c_str(), nullptr), &::free);
  if (!resolved) throw OSError(errno, "Cannot resolve the manual's path '" + plain + "'");
  // The query is added after encoding, since the encoder would turn "?" into "%3F". For the same
  // reason a "?" in a file name cannot start the query.
  return file_uri_of_absolute_path(resolved.get()) + "?lang=" + manual_language_code(lang_name);
}

}  // namespace kestrix
