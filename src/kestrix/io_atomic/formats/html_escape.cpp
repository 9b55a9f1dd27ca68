/*
 * Escapes in a single pass over the input, so the ampersand of an entity it has just written is
 * never escaped a second time.
 */
#include "kestrix/io_atomic/formats/html_escape.hpp"

namespace kestrix {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kestrix
