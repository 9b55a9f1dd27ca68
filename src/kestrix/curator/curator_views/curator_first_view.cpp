/*
 * Lists the fixed entries of the view selector and finds the one to show first. Path comparison is
 * purely textual: a path is made absolute with the given folder, split into names, folded and
 * joined again, in a POSIX or a Windows flavour. The selector search uses the POSIX form, so one
 * manifest written in two ways still matches.
 */
#include "kestrix/curator/curator_views/curator_first_view.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"

namespace kestrix {

namespace {

// The comparison is case-sensitive, so "X.JSONL" is not taken for a manifest.
bool ends_with_jsonl(const std::string& s) {
  static const std::string suffix = ".jsonl";
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Folds "." and ".." steps of a list of names (".." above the root stays at the root).
std::vector<std::string> fold_steps(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) {
    // Empty names come from leading, doubled or trailing separators and carry no step.
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      // Popping only when something is left keeps ".." at the root: a, .., .., b folds to b.
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(p);
  }
  return out;
}

// Each character of seps separates on its own, and empty pieces are kept: "/a//b" gives "", "a",
// "", "b". fold_steps drops the empty ones later.
std::vector<std::string> split(const std::string& s, const std::string& seps) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (seps.find(c) != std::string::npos) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

CuratorSessions curator_fixed_views(const std::string& lang) {
  auto t = [&](const char* key) { return t_drawn(lang, key); };
  // The second text of each pair is a key that other code compares literally, so it must not be
  // translated or reworded. "both" stands first and is therefore also the view chosen when nothing
  // matches.
  return {
      {t("cur_filter_all"), "both"},
      {t("cur_filter_messengers"), "messengers"},
      {t("cur_filter_organized"), "catalog_all"},
      {t("cur_filter_quarantine"), "quarantine"},
      {"Low Quality: Messenger & Low-Res Photos with Faces", "hygiene_faces"},
      {"Phase 1: Hygiene Junk & Screenshots (No Faces)", "hygiene_junk"},
      {t("cur_filter_corrupted"), "corrupted"},
      {t("cur_filter_hygiene"), "hygiene"},
      {t("cur_filter_dups"), "dups"},
      {t("cur_filter_sims"), "similars"},
      {t("cur_filter_audio_msg"), "audio_msg"},
      {t("cur_filter_album_dups"), "album_dups"},
      {"Low Quality: All Low Resolution / No Camera EXIF", "low_res"},
      {t("cur_filter_event_lowres"), "event_low_res"},
      {t("cur_filter_docs"), "docs"},
  };
}

std::string curator_posix_norm_path(const std::string& path, const std::string& cwd) {
  // With cwd "/home/u", "x/../m.jsonl" becomes "/home/u/m.jsonl", and an empty path becomes
  // "/home/u".
  const std::string full = (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
  std::string out;
  for (const auto& p : fold_steps(split(full, "/"))) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string curator_windows_norm_path(const std::string& path, const std::string& cwd) {
  // Absolute means a drive letter, colon and separator, or two leading separators. Other forms are
  // appended to cwd.
  auto is_abs = [](const std::string& s) {
    return (s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
            (s[2] == '\\' || s[2] == '/')) ||
           (s.size() >= 2 && (s[0] == '\\' || s[0] == '/') && (s[1] == '\\' || s[1] == '/'));
  };
  const std::string full = is_abs(path) ? path : cwd + "\\" + path;
  std::string head;
  std::string rest = full;
  // The head is cut off before folding so that ".." cannot remove the drive or the leading double
  // separator.
  if (full.size() >= 2 && (full[0] == '\\' || full[0] == '/') && (full[1] == '\\' || full[1] == '/')) {
    head = "\\\\";
    rest = full.substr(2);
  } else if (full.size() >= 2 && full[1] == ':') {
    head = full.substr(0, 2);
    rest = full.substr(2);
  }
  std::string out = head;
  bool first = true;
  for (const auto& p : fold_steps(split(rest, "\\/"))) {
    // The double-backslash head already ends in a separator, so the first name follows it
    // directly: "\\srv\a\..\b" becomes "\\srv\b". After a drive, each name gets its own separator.
    if (!(first && head == "\\\\")) out += "\\";
    out += p;
    first = false;
  }
  // A bare drive root keeps its separator: "C:\" becomes "c:\" and not "c:".
  if (out == head && head != "\\\\") out += "\\";
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::size_t curator_first_view_index(const CuratorSessions& sessions, const std::string& initial_source,
                                     const std::string& cwd) {
  const std::string norm_init = initial_source == "lixo" ? std::string("hygiene") : initial_source;
  const bool init_jsonl = ends_with_jsonl(norm_init);
  // The source's path is normalised once, before the loop, and only when it is a manifest; view
  // keys are compared as plain text.
  const std::string init_path = init_jsonl ? curator_posix_norm_path(norm_init, cwd) : std::string();
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const std::string& value = sessions[i].second;
    if (value == norm_init) return i;
    if (init_jsonl && ends_with_jsonl(value) && curator_posix_norm_path(value, cwd) == init_path) return i;
  }
  return 0;
}

}  // namespace kestrix
