/*
 * Guards the start of a duplicate run, builds its engine options and words its confirmation,
 * progress and error texts. The start check has two layers: one compares path text and takes the
 * path style and current folders as arguments, the other runs it first and then compares real
 * folder identities on this machine. An empty box means the run may start. Progress goes from the
 * engine's metrics into a flat snapshot, and the tile texts are made from that snapshot alone.
 */
#include "kestrix/dedup_tool/dedup_window/dedup_run_control.hpp"

#include <algorithm>

#include "kestrix/dedup_tool/engine/dedup_paths.hpp"
#include "kestrix/dedup_tool/engine/dedup_tables.hpp"
#include "kestrix/io_atomic/files/names.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/platform/file_info.hpp"

namespace kestrix::dedup {

namespace {

// Trailing separators go first, so "/a/b/" and "/a/b" both give "", "a", "b". A lone "/" is kept
// and gives two empty parts, which the caller recognises as the root.
std::vector<std::string> components(std::string key, char sep) {
  while (key.size() > 1 && key.back() == sep) key.pop_back();
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = key.find(sep, pos);
    if (end == std::string::npos) {
      parts.push_back(key.substr(pos));
      break;
    }
    parts.push_back(key.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

DedupBox refusal() {
  return {DedupBox::Kind::error, "Destino Inv\u00e1lido",
          "A pasta de Destino n\u00e3o pode ser igual nem estar dentro de uma pasta de origem!"};
}

}  // namespace

// Both paths become keys of the same style before comparison. Equal folders count as inside.
bool dedup_dst_inside_source(std::string_view dst, std::string_view source, PathStyle style, const CurrentDirs& cwd) {
  const char sep = style == PathStyle::windows ? '\\' : '/';
  const std::string d = dedup_path_key(dst, style, cwd);
  const std::string s = dedup_path_key(source, style, cwd);
  if (d == s) return true;
  const auto a = components(d, sep);
  const auto b = components(s, sep);
  // A root ("/" or "c:\") is one empty component or the drive alone, and holds everything on it.
  if (b.size() == 2 && b[1].empty()) return a.size() >= 1 && a[0] == b[0];
  if (b.size() > a.size()) return false;
  // Whole components are compared, not characters: "/a/bc" is not inside "/a/b", though its text
  // begins that way, while "/a/b/c" is.
  return std::equal(b.begin(), b.end(), a.begin());
}

// The first failing check decides the box: no sources, then a blank destination, then a
// destination within some source. It works on text alone and asks nothing of the disk, so links
// are not seen here.
DedupBox check_dedup_start(const std::vector<std::string>& source_dirs, std::string_view dst_text, PathStyle style,
                           const CurrentDirs& cwd) {
  if (source_dirs.empty()) return {DedupBox::Kind::warning, "Aten\u00e7\u00e3o", "Adicione pelo menos 1 pasta de backup de origem."};
  const std::string_view dst = trim_ascii(dst_text);
  if (dst.empty()) return {DedupBox::Kind::warning, "Aten\u00e7\u00e3o", "Escolha a pasta de Destino."};
  for (const std::string& src : source_dirs) {
    if (dedup_dst_inside_source(dst, src, style, cwd)) return refusal();
  }
  return {};
}

// Adds what text cannot show: a destination that reaches a source through a link or another
// spelling of its path.
DedupBox check_dedup_start(const std::vector<std::string>& source_dirs, std::string_view dst_text) {
  const CurrentDirs cwd = process_current_dirs();
  DedupBox box = check_dedup_start(source_dirs, dst_text, NATIVE_PATH_STYLE, cwd);
  // Past this point the source list and the trimmed destination are known not to be empty.
  if (box.shown()) return box;
  // The deepest existing folder of the destination and every folder above it, as the file system
  // climbs (through links), compared by identity with each source folder.
  std::string existing = full_path(clean_display_path(trim_ascii(dst_text)), NATIVE_PATH_STYLE, cwd);
  std::vector<platform::FileIdentity> chain = platform::folder_identity_chain(existing);
  // The destination may not exist yet, so its last component is cut until a folder yields
  // identities: with just "/mnt" present, "/mnt/new/x" becomes "/mnt/new", then "/mnt". If even
  // "/" yields none, the text check stands alone.
  while (chain.empty()) {
    const std::size_t slash = existing.rfind('/');
    if (slash == std::string::npos || existing == "/") return {};
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    chain = platform::folder_identity_chain(existing);
  }
  for (const std::string& src : source_dirs) {
    const auto id = platform::identity_of(full_path(clean_display_path(src), NATIVE_PATH_STYLE, cwd));
    // Finding a source anywhere in the chain means the destination is that folder or lies below
    // it. A source without an identity has nothing to compare and is passed over.
    if (id && std::find(chain.begin(), chain.end(), *id) != chain.end()) return refusal();
  }
  return {};
}

std::string dedup_real_run_confirmation(std::size_t excluded_groups) {
  std::string text =
      "O Modo Simula\u00e7\u00e3o est\u00e1 DESMARCADO.\n\n"
      "\u2022 Duplicatas exatas ir\u00e3o para 'Arquivos Duplicados/' (espelhado)\n"
      "\u2022 Variantes *(1).* ir\u00e3o para 'Possiveis_Versoes_Revisar/'\n"
      "\u2022 Pastas \U0001F512 Refer\u00eancia N\u00c3O ser\u00e3o tocadas";
  if (excluded_groups > 0) {
    text += "\n\u2022 " + std::to_string(excluded_groups) + " grupo(s) desmarcado(s) na Pr\u00e9via ser\u00e3o mantidos intactos.";
  }
  text += "\n\nDeseja continuar?";
  return text;
}

DedupEngineOptions dedup_run_options(const DedupRunChoices& c) {
  DedupEngineOptions o;
  o.source_dirs = c.source_dirs;
  // Trimmed as in the start check, so the run receives the same destination text that was checked.
  o.dst_root = std::string(trim_ascii(c.dst_text));
  o.locked_reference_dirs = c.locked_refs;
  o.dry_run = c.dry_run;
  o.protect_software_dirs = c.protect_sw;
  o.separate_numbered_variants = c.variants;
  o.clean_empty_dirs = c.clean_empty;
  o.remove_os_junk_in_empty = c.remove_junk;
  o.isolate_temp_junk = c.isolate_temp;
  o.prefer_newest_tiebreak = c.prefer_newest;
  o.allowed_exts = category_exts_for(c.category);
  o.min_file_size = min_size_for(c.min_size);
  o.excluded_group_hashes = c.excluded_hashes;
  // Fixed here, not taken from the window's choices.
  o.use_hash_cache = true;
  return o;
}

DedupProgressSnapshot dedup_progress_snapshot(const std::string& status, double pct, const DedupMetrics& m) {
  DedupProgressSnapshot s;
  s.status = status;
  s.pct = pct;
  s.total_scanned = m.total_scanned;
  s.total_bytes = m.total_bytes;
  s.exact_dups_count = m.exact_dups_count;
  s.exact_dups_bytes = m.exact_dups_bytes;
  s.variants_count = m.variants_count;
  s.variants_bytes = m.variants_bytes;
  s.temp_junk_count = m.temp_junk_count;
  s.temp_junk_bytes = m.temp_junk_bytes;
  s.empty_dirs_removed = m.empty_dirs_removed;
  // The snapshot carries the number of folders rather than the list itself, which keeps it small
  // to copy.
  s.duplicate_folders = static_cast<std::int64_t>(m.duplicate_folders.size());
  return s;
}

// The third tile adds variants and temporary junk, in counts and in bytes: 1200 variants and 34
// junk files show as "1,234".
DedupTileTexts dedup_tile_texts(const DedupProgressSnapshot& s) {
  return {grouped_count(s.total_scanned) + " (" + format_bytes_human(s.total_bytes) + ")",
          grouped_count(s.exact_dups_count) + " (" + format_bytes_human(s.exact_dups_bytes) + ")",
          grouped_count(s.variants_count + s.temp_junk_count) + " (" +
              format_bytes_human(s.variants_bytes + s.temp_junk_bytes) + ")",
          grouped_count(s.duplicate_folders) + " dup | " + grouped_count(s.empty_dirs_removed) + " vazias"};
}

std::string dedup_error_status(std::string_view error_text) {
  // A long error is cut with 90 as the limit, through the UTF-8 helper rather than a plain byte
  // cut that could split a character.
  return "\u274C Erro: " + std::string(utf8_prefix(error_text, 90, std::string_view::npos));
}

}  // namespace kestrix::dedup
