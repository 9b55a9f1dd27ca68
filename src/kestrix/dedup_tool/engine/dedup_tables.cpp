/*
 * Holds the finder's fixed name sets and option lists together with the tests that read them: junk
 * names, signs of software, copy suffixes, staging files in use and links above a path. Set
 * lookups lower-case the name first, so the entries they search must stay in lower case. Option
 * lists are searched by exact label, and an unknown label falls back to the least restrictive
 * answer.
 */
#include "kestrix/dedup_tool/engine/dedup_tables.hpp"

#include <algorithm>

#include "kestrix/text/regex.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/dedup_paths.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::dedup {

const NameSet SYSTEM_PROTECTED_DIRS = {
    "windows", "system32", "syswow64", "program files", "program files (x86)", "programdata", "appdata",
    "$recycle.bin", "system volume information", ".git", ".svn", "node_modules", "__pycache__", "venv", ".venv",
    "kestrix documents", "kestrix quarantine", "kestrix messengers", "kestrix history", "arquivos duplicados",
    "possiveis_versoes_revisar", "_lixo_temporario", "_kestrix_dedup_logs"};

const NameSet SOFTWARE_TRIGGER_EXTS = {".exe", ".dll", ".msi", ".bat", ".cmd", ".scr", ".sys",
                                       ".ocx", ".cab", ".jar", ".swf", ".pak", ".wad"};

const NameSet OS_JUNK_FILENAMES = {"thumbs.db", "ehthumbs.db", "ehthumbs_vista.db", "desktop.ini", ".ds_store"};

const NameSet TEMP_JUNK_EXTS = {".tmp", ".bak", ".chk", ".dmp"};

// The first string is the label that category_exts_for compares byte for byte, accents included;
// nullopt in place of a set means no limit on the extension.
const std::vector<std::pair<std::string, std::optional<std::set<std::string>>>> CATEGORY_EXTS = {
    {"Todos os Arquivos", std::nullopt},
    {"Documentos (PDF / Office / TXT)",
     std::set<std::string>{".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".odt", ".ods", ".odp", ".rtf",
                           ".txt", ".md", ".csv", ".json", ".xml", ".epub"}},
    {"Compactados & Imagens (ZIP / RAR / 7Z / ISO)",
     std::set<std::string>{".zip", ".rar", ".7z", ".tar", ".gz", ".bz2", ".xz", ".iso", ".img", ".vhd", ".vhdx",
                           ".cab"}},
    {"M\u00eddias (Fotos / V\u00eddeos / \u00c1udio)",
     std::set<std::string>{".jpg",  ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".heic",
                           ".heif", ".raw",  ".dng", ".cr2", ".nef", ".arw", ".mp4",  ".mov",  ".avi",
                           ".mkv",  ".wmv",  ".m4v", ".3gp", ".mts", ".webm", ".mp3", ".wav",  ".flac",
                           ".aac",  ".ogg",  ".m4a", ".wma", ".opus", ".m4b"}},
};

const std::vector<std::pair<std::string, std::int64_t>> MIN_SIZE_OPTIONS = {
    {"Qualquer (> 0 B)", 1},      {">= 10 KB", 10240},       {">= 100 KB", 102400},
    {">= 1 MB", 1048576},         {">= 10 MB", 10485760},    {">= 100 MB", 104857600},
};

// Takes one suffix off the end: "foto (2)", "foto - Copy (3)" and "foto_copy" all have the base
// "foto", while "foto (2024)" has too many digits to match. The base is lazy so that the longest
// suffix wins; a greedy one would leave "foto - Copy" as the base of the second example.
const char* const COPY_SUFFIX_RE =
    "^(?P<base>.+?)(?:\\s*\\(\\d{1,3}\\)|\\s*-\\s*(?:c[o\u00f3]pia|copy)(?:\\s*\\(\\d{1,3}\\))?|(?:_|\\s+)(?:c[o\u00f3]"
    "pia|copy)(?:\\s*\\(\\d{1,3}\\))?)$";

// nullopt comes back both for the all-files entry and for an unknown label, so a caller cannot
// tell the two apart.
std::optional<std::set<std::string>> category_exts_for(std::string_view label) {
  for (const auto& [name, exts] : CATEGORY_EXTS) {
    if (name == label) return exts;
  }
  return std::nullopt;
}

// An unknown label gives 1, the same as the first option.
std::int64_t min_size_for(std::string_view label) {
  for (const auto& [name, bytes] : MIN_SIZE_OPTIONS) {
    if (name == label) return bytes;
  }
  return 1;
}


bool is_os_junk_filename(std::string_view fname) {
  const std::string lower = unicode_lower(fname);
  return OS_JUNK_FILENAMES.contains(lower) || lower.starts_with("._");
}

bool is_temp_junk_filename(std::string_view fname) {
  const std::string lower = unicode_lower(fname);
  // Office owner files such as "~$report.docx" keep the document's extension, so the extension
  // lookup below would miss them.
  if (lower.starts_with("~$")) return true;
  return TEMP_JUNK_EXTS.contains(std::string(name_extension(lower)));
}

const std::vector<std::string_view> PROGRAM_STAGING_TAGS = {".staging_", ".staging_dedup_", ".bak_", ".dec_"};

// Tells a staging file still in use from an abandoned one, which the ".tmp" extension alone cannot
// do. The first tag that parses settles the answer by whether the owner is alive; later tags are
// not tried.
bool is_live_staging_name(std::string_view fname) {
  if (!fname.ends_with(".tmp")) return false;
  for (const std::string_view tag : PROGRAM_STAGING_TAGS) {
    const auto parsed = parse_staging_leftover_name(fname, tag);
    if (parsed) return staging_owner_alive(parsed->second);
  }
  return false;
}

std::string software_trigger_in(std::vector<std::string> names) {
  // Sorting makes the reported name independent of the listing order: "setup.exe" and "App.dll"
  // give "App.dll" either way round. The parameter is a copy, so the caller's list keeps its
  // order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (SOFTWARE_TRIGGER_EXTS.contains(unicode_lower(name_extension(name)))) return name;
  }
  return {};
}

// An empty result means no trigger was found or the folder could not be listed.
std::string has_software_executables(std::string_view dir_path) {
  platform::Listing listing;
  if (platform::list_folder(win_extended_path(dir_path), listing)) return {};
  return software_trigger_in(listing.entry_names());
}

namespace {
const Regex& copy_suffix_regex() {
  static const Regex re(COPY_SUFFIX_RE, Regex::IGNORECASE);
  return re;
}
}  // namespace

std::optional<std::string> extract_copy_variant_base_stem(std::string_view stem) {
  const std::string_view stripped = unicode_strip(stem);
  if (stripped.empty()) return std::nullopt;
  // Every suffix the pattern takes ends in ")", "copy" or "cópia" (any case). A name ending in
  // another ASCII character cannot match, and the lazy base would otherwise be tried at every
  // position; non-ASCII endings still go to the pattern.
  const auto last = static_cast<unsigned char>(stripped.back());
  if (last < 0x80 && last != ')' && last != 'a' && last != 'A' && last != 'y' && last != 'Y') return std::nullopt;
  auto m = copy_suffix_regex().match_at_start(stripped);
  if (!m || m->end(0) != stripped.size() || !m->group("base")) return std::nullopt;
  // The base can keep a space that the suffix did not take, as in "foto _copy", so it is stripped
  // again.
  std::string base(unicode_strip(*m->group("base")));
  if (base.empty()) return std::nullopt;
  return base;
}

// The walk tests path_str itself first, then each parent, and stops before testing stop_root:
// "/r/a/b" with stop "/r" checks "/r/a/b" and "/r/a". If stop_root is not above the path, it goes
// on up to "/" or to a name without a slash.
bool _has_reparse_ancestor(std::string_view path_str, std::string_view stop_root,
                           std::unordered_map<std::string, bool>* memo) {
  std::string current = dedup_full_path(clean_display_path(path_str));
  const std::string stop = dedup_full_path(clean_display_path(stop_root));
  while (current != stop) {
    bool link = false;
    // The memo holds the answer for each single folder, not for the whole chain, so paths that
    // share parents can share it. It is not refreshed, so links made or removed after a folder was
    // stored go unnoticed; null turns it off.
    if (memo != nullptr) {
      auto found = memo->find(current);
      if (found != memo->end()) {
        link = found->second;
      } else {
        link = is_reparse_or_symlink_dir(current);
        memo->emplace(current, link);
      }
    } else {
      link = is_reparse_or_symlink_dir(current);
    }
    if (link) return true;
    const std::size_t slash = current.rfind('/');
    if (slash == std::string::npos) break;
    std::string parent = slash == 0 ? std::string("/") : current.substr(0, slash);
    if (parent.empty() || parent == current) break;
    current = std::move(parent);
  }
  return false;
}

}  // namespace kestrix::dedup
