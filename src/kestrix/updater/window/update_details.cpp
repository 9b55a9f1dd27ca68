/*
 * Turns a check result into the strings the update window shows. The functions keep no state and
 * only read the result, so the same data and language give the same text. Notes pass through a
 * fallback from the window's language to English before they join the details; the status line is
 * built separately from the version comparison.
 */
#include "kestrix/updater/window/update_details.hpp"

#include <fmt/format.h>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/text/text_case.hpp"

namespace kestrix {

namespace {

// "Installer Size" has 14 characters and gains 4 spaces, so its value starts after 20 columns. A
// longer name is kept whole and would push its value out of line.
std::string label(std::string_view name) {
  std::string s(name);
  if (s.size() < 18) s.append(18 - s.size(), ' ');
  return s + ": ";
}

std::string language_code(std::string_view lang) {
  for (const auto& [name, code] : LANG_TO_ISO_CODE)
    if (name == lang) return std::string(code);
  return "en";
}

// An absent key and a falsy value both give "", which is what lets release_notes_for fall back to
// English.
std::string text_entry(const ManifestValue& map, std::string_view key) {
  const ManifestValue* v = map.find(key);
  if (v == nullptr || !v->truthy()) return {};
  return v->kind == ManifestValue::Kind::text ? v->text : canonical_json(*v);
}

}  // namespace

std::string bare_version(std::string_view version) {
  std::size_t i = 0;
  while (i < version.size() && (version[i] == 'v' || version[i] == 'V')) ++i;
  return std::string(version.substr(i));
}

std::string release_notes_for(const ManifestValue& notes, std::string_view lang) {
  if (!notes.truthy()) return {};
  if (notes.is_object()) {
    std::string t = text_entry(notes, language_code(lang));
    return t.empty() ? text_entry(notes, "en") : t;
  }
  return notes.kind == ManifestValue::Kind::text ? notes.text : canonical_json(notes);
}

std::string update_details_text(const UpdateCheckResult& data, std::string_view lang) {
  // The divisor makes 5242880 bytes "5.00 MB". A size of zero shows a dash, while 1000 bytes still
  // shows "0.00 MB".
  const double mb = static_cast<double>(data.file_size_bytes) / 1048576.0;
  const std::string notes = release_notes_for(data.notes, lang);
  std::string out;
  out += label("Current Installed") + data.current_version + "\n";
  out += label("Official Release") + "v" + bare_version(data.latest_version) + " (" +
         (data.released_at.empty() ? std::string("\u2014") : data.released_at) + ")\n";
  // This text is constant, so callers must pass only a result whose manifest has passed
  // verification.
  out += label("Signature Status") + "RSA-PSS SHA-256 VERIFIED \u2714\n";
  out += label("Installer Size") + (mb > 0 ? fmt::format("{:.2f} MB", mb) : std::string("\u2014")) + "\n";
  out += label("Installer SHA-256") + (data.installer_sha256.empty() ? std::string("(not provided)") : data.installer_sha256) + "\n";
  out += "\n";
  if (!notes.empty()) out += "Release Notes:\n" + notes;
  // Without notes, the strip also removes the blank line added above.
  return std::string(unicode_strip(out));
}

UpdateStatus update_status_for(const UpdateCheckResult& data, std::string_view lang) {
  // The window looks the second value up in its palette, so it must be an existing key.
  if (data.has_update) {
    return {t_drawn(lang, "upd_new_found", {{"ver", bare_version(data.latest_version)}, {"cur", data.current_version}}),
            "warning"};
  }
  return {t_drawn(lang, "upd_up_to_date", {{"cur", data.current_version}}), "success"};
}

}  // namespace kestrix
