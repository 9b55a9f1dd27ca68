// Place-label rules of the geocoder: folding, state codes, country prefixes and neighbourhoods.

#include <algorithm>
#include <string>
#include <vector>

#include "kestrix/text/text_case.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/geocoder/geo_tables.hpp"
#include "kestrix/io_atomic/files/names.hpp"

namespace kestrix {

namespace {

constexpr std::string_view kSeparator = " - ";

// The parts of a label: split at every hyphen, each trimmed, empty ones dropped.
std::vector<std::string_view> label_parts(std::string_view label) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= label.size()) {
    std::size_t end = label.find('-', start);
    if (end == std::string_view::npos) end = label.size();
    std::string_view part = unicode_strip(label.substr(start, end - start));
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) out += kSeparator;
    out += parts[i];
  }
  return out;
}

// Exactly 2 characters, both letters and upper case.
bool is_country_code_part(std::string_view part) {
  return code_point_count(part) == 2 && text_is_alpha(part) && text_is_upper(part);
}

// The non-empty trimmed texts among `texts`, joined by " - "; "Unknown" when none is left.
std::string join_non_empty(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (std::string_view t : texts) {
    std::string_view trimmed = unicode_strip(t);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += kSeparator;
    out += trimmed;
  }
  return out.empty() ? std::string(UNKNOWN_LOCATION) : out;
}

// The main-city label of a folded neighbourhood key, or null.
const std::string* main_city_of(const std::string& folded_key) {
  const auto& table = geocoder::neighborhood_to_main_city();
  auto it = table.find(folded_key);
  if (it == table.end() || it->second.empty()) return nullptr;
  return &it->second;
}

}  // namespace

std::string GeoLocationEngine::_strip_accents_lower(std::string_view text) {
  const std::string_view trimmed = unicode_strip(text);
  // ASCII text has no compatibility forms and no combining marks: lower-casing is all.
  if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(trimmed);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return drop_combining_marks(unicode_nfkd(unicode_lower(trimmed)));
}

std::string GeoLocationEngine::_resolve_state_code(std::string_view country, std::string_view state) {
  const std::string_view trimmed_state = unicode_strip(state);
  if (trimmed_state.empty()) return {};
  const std::string country_code = unicode_upper(unicode_strip(country));
  const std::string state_code = unicode_upper(trimmed_state);
  std::string short_code = state_code.substr(std::min(state_code.find_first_not_of('0'), state_code.size()));
  if (short_code.empty()) short_code.push_back('0');  // (assigning a literal trips a false -Wrestrict in GCC 12)

  const auto& regions = geocoder::world_fips_to_region();
  if (auto country_it = regions.find(country_code); country_it != regions.end()) {
    const auto& codes = country_it->second;
    if (auto it = codes.find(state_code); it != codes.end()) return it->second;
    if (auto it = codes.find(short_code); it != codes.end()) return it->second;
  }
  // A number that no table translates means nothing to a reader.
  if (text_is_digit(state_code)) return {};
  if (code_point_count(state_code) <= 4) return state_code;
  // A state written out in full keeps its own letters.
  return std::string(trimmed_state);
}

std::string GeoLocationEngine::_strip_country_prefix(std::string_view label) {
  const auto parts = label_parts(label);
  if (parts.size() >= 2 && is_country_code_part(parts[0])) return join(parts, 1);
  if (parts.empty()) return UNKNOWN_LOCATION;
  return join(parts, 0);
}

std::string GeoLocationEngine::_format_location_label(std::string_view country, std::string_view city,
                                                      std::string_view state) {
  const std::string country_code = unicode_upper(unicode_strip(country));
  const std::string state_code = _resolve_state_code(country_code, state);

  const std::string full_key = _strip_accents_lower(join_non_empty({country_code, city, state_code}));
  if (const std::string* main = main_city_of(full_key)) {
    return sanitize_clean_name(_strip_country_prefix(*main), UNKNOWN_LOCATION);
  }
  if (!country_code.empty() && !city.empty()) {
    std::string base = country_code;
    base += kSeparator;
    base += city;
    if (const std::string* main = main_city_of(_strip_accents_lower(base))) {
      return sanitize_clean_name(_strip_country_prefix(*main), UNKNOWN_LOCATION);
    }
  }
  return sanitize_clean_name(join_non_empty({city, state_code}), UNKNOWN_LOCATION);
}

std::string GeoLocationEngine::_normalize_main_city(std::string_view label) {
  if (label.empty()) return {};
  const auto parts = label_parts(label);
  if (parts.size() >= 3 && is_country_code_part(parts[0])) {
    return _format_location_label(parts[0], parts[1], parts[2]);
  }
  if (const std::string* main = main_city_of(_strip_accents_lower(label))) return _strip_country_prefix(*main);
  return _strip_country_prefix(label);
}

}  // namespace kestrix
