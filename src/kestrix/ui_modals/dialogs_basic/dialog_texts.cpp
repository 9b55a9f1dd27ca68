/*
 * Turns preflight figures, deferred folder rows and a multi-language terms file into the texts
 * that dialogs show. The preflight functions format what they are given, except
 * measure_destination_space, which asks the volume provider and reports failures on stderr. For
 * the terms, read_terms_file_at loads and decodes the file, and extract_localized_terms then picks
 * one language's block from the result.
 */
#include "kestrix/ui_modals/dialogs_basic/dialog_texts.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix {

namespace fs = std::filesystem;

// The total comes first, then at most three folders and the number left out: five folders a to e
// give "(5) a | b | c (+2)".
std::string preflight_sources_text(const std::vector<std::string>& src_dirs, std::string_view lang) {
  if (src_dirs.empty()) return t_drawn(lang, "pf_src_refine");
  std::string out = fmt::format("({}) ", src_dirs.size());
  for (std::size_t i = 0; i < src_dirs.size() && i < 3; ++i) {
    if (i) out += " | ";
    out += src_dirs[i];
  }
  if (src_dirs.size() > 3) out += fmt::format(" (+{})", src_dirs.size() - 3);
  return out;
}

// Takes its own copy to sort, so the caller's order stays. Twelve extensions give the first ten in
// byte order and " (+2)"; an empty list gives an empty text.
std::string preflight_formats_text(std::vector<std::string> target_exts) {
  std::sort(target_exts.begin(), target_exts.end());
  std::string out;
  for (std::size_t i = 0; i < target_exts.size() && i < 10; ++i) {
    if (i) out += ", ";
    out += target_exts[i];
  }
  if (target_exts.size() > 10) out += fmt::format(" (+{})", target_exts.size() - 10);
  return out;
}

std::string preflight_mode_text(bool copy_only, bool dry_run, std::string_view lang) {
  // A dry run is tested first and wins over copy_only.
  if (dry_run) return t_drawn(lang, "pf_mode_dry");
  return t_drawn(lang, copy_only ? "pf_mode_copy" : "pf_mode_move");
}

DestinationSpace measure_destination_space(const std::string& dst, const platform::VolumeSpaceProvider& volumes) {
  DestinationSpace out;
  try {
    // The destination may not exist yet, so the loop climbs to its nearest existing ancestor: for
    // /mnt/a/new/sub with only /mnt/a present, /mnt/a is queried.
    fs::path probe = fs::absolute(fs::path(clean_display_path(dst))).lexically_normal();
    for (;;) {
      std::error_code ec;
      const bool there = fs::exists(fs::path(win_extended_path(probe.string())), ec);
      // A missing path or a file in the middle of it just means climbing on; another error, such
      // as denied access, ends the search in the handler below.
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        throw std::system_error(ec, probe.string());
      }
      if (there) break;
      fs::path up = probe.parent_path();
      // The root is its own parent, so this stops the climb there.
      if (up.empty() || up == probe) break;
      probe = up;
    }
    const platform::VolumeSpace v = volumes.query(win_extended_path(probe.string()));
    // Divides by 2^30, so 5368709120 free bytes give 5.0.
    out.free_gb = static_cast<double>(v.free_bytes) / 1073741824.0;
    out.total_gb = static_cast<double>(v.total_bytes) / 1073741824.0;
    out.low = out.free_gb < PREFLIGHT_LOW_SPACE_GB;
  } catch (const std::system_error& e) {
    write_stderr_line("[PREFLIGHT DISK USAGE WARNING] Cannot query free space for '" + dst + "': " +
                      fmt::format("[Errno {}] {}", e.code().value(), e.code().message()));
    // Drops figures already stored, so a failed query returns a default-built result.
    out = DestinationSpace{};
  }
  return out;
}

std::string preflight_space_text(const DestinationSpace& space, std::string_view lang) {
  std::string out = fmt::format("{:.2f} GB / {:.2f} GB", space.free_gb, space.total_gb);
  if (space.low) out += t_drawn(lang, "pf_space_warn_tag");
  return out;
}

std::string deferred_row_text(const std::string& folder, const std::string& trigger, long long audio_count) {
  return drawn_text("🎵 ") + fmt::format("{} audio file(s)   |   ", audio_count) + drawn_text("⚠️ ") + trigger + "\n" +
         drawn_text("📁 ") + folder;
}

namespace {

// Escapes every ASCII character that is not a letter or digit, so the text matches literally.
std::string regex_escape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // An underscore also stays bare, and bytes from 0x80 up pass unchanged so that UTF-8
    // characters stay whole. "C++" becomes "C\+\+".
    if (c < 0x80 && !std::isalnum(c) && c != '_') out += '\\';
    out += ch;
  }
  return out;
}

// The text is matched lazily from the heading to the next rule followed by a heading, or to the
// end of the input. No heading gives nullopt and a heading without text an empty string; the
// caller falls back on both.
std::optional<std::string> find_block(const std::string& raw, const std::string& lang_name) {
  const Regex block("\\[LANG:\\s*" + regex_escape(lang_name) +
                        "\\s*\\]\\s*=*\\s*\\r?\\n(.*?)(?=\\r?\\n=+\\r?\\n\\[LANG:|\\z)",
                    Regex::DOTALL);
  auto groups = block.search_groups(raw);
  if (!groups || groups->size() < 2 || !(*groups)[1]) return std::nullopt;
  std::string text(unicode_strip(*(*groups)[1]));
  // The white space and rule allowed behind a heading also run over blank lines into the next
  // separator, so a block without text of its own would yield the next heading and its block.
  static const Regex runs_into_next_heading("^(=+\\s*)?\\[LANG:", Regex::NONE);
  if (runs_into_next_heading.match(text)) return std::string();
  return text;
}

}  // namespace

std::string decode_terms_bytes(std::string_view bytes) {
  // The byte order mark is removed first, otherwise it would stay as an invisible first character.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return normalise_line_ends(utf8_replacing(bytes));
}

std::string read_terms_file_at(const std::string& path) {
  const std::string w_path = win_extended_path(path);
  std::error_code ec;
  // A missing file gives an empty text silently, while a failed read is also logged;
  // extract_localized_terms turns an empty text into the default one.
  if (!fs::exists(fs::path(w_path), ec)) return std::string();
  std::string bytes;
  try {
    bytes = read_file_bytes(path, WHOLE_READ_SMALL_MAX_BYTES);
  } catch (const OSError& e) {
    write_stderr_line("[PRIVACY I/O WARNING] Cannot read '" + path + "': " + e.what());
    return std::string();
  }
  return std::string(unicode_strip(decode_terms_bytes(bytes)));
}

// Tries the language's own block, then the English one, then returns the whole text, so a file
// without headings is shown as it is.
std::string extract_localized_terms(const std::string& raw, const std::string& lang_name) {
  if (raw.empty()) return t_drawn(lang_name, "priv_default_text");
  if (auto own = find_block(raw, lang_name); own && !own->empty()) return *own;
  if (lang_name != "English") {
    if (auto english = find_block(raw, "English"); english && !english->empty()) return *english;
  }
  return raw;
}

}  // namespace kestrix
