#include "kestrix/vault_bridge/vault/bytes_literal.hpp"

namespace kestrix::vault {

std::string bytes_literal(std::string_view bytes) {
  const bool has_apostrophe = bytes.find('\'') != std::string_view::npos;
  const bool has_double = bytes.find('"') != std::string_view::npos;
  const char quote = (has_apostrophe && !has_double) ? '"' : '\'';
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 4 + 3);
  out.push_back('b');
  out.push_back(quote);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == static_cast<unsigned char>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c < 0x20 || c > 0x7E) {
      out.append("\\x");
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace kestrix::vault
