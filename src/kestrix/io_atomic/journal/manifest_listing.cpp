/*
 * Parses one manifest line as JSON and picks out its "final_dst" text for display, keeping a line
 * that names none apart from a malformed one.
 */
#include "kestrix/io_atomic/journal/manifest_listing.hpp"

#include <fmt/format.h>

#include <exception>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

std::optional<std::string> listed_final_dst(std::string_view line, std::string* why) {
  JsonValue value;
  try {
    value = json_loads(line);
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return std::nullopt;
  }
  if (!value.is_object()) {
    if (why) *why = fmt::format("a JSON {} is no journal entry", value.type_name());
    return std::nullopt;
  }
  const auto it = value.find("final_dst");
  // The optional is engaged but empty here, so a caller can tell {"final_dst": null} from a broken
  // line.
  if (it == value.end() || it->is_null()) return std::string();
  if (!it->is_string()) {
    if (why) *why = fmt::format("final_dst is a {}, not a text", it->type_name());
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace kestrix
