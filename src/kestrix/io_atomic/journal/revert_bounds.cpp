/*
 * Decides whether a path named by a journal may be touched when a batch is reverted, and whether a
 * file may go back to its source. The folder checks run in two stages: path texts are compared
 * first, then the places the file system resolves them to, so a link cannot lead outside while the
 * text looks inside. Source folders are described, written as a JSON record beside the journal,
 * and read back as the list that restore targets are checked against. A refusal carries a sentence
 * for people and a kind with details for code.
 */
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/staging_leftovers.hpp"
#include "kestrix/io_atomic/journal/private_log_files.hpp"
#include "kestrix/platform/dir_walker.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix {

namespace {

// In the POSIX style a backslash is an ordinary character of a name, so it separates nothing
// there.
bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

std::string real_folder(const std::string& w_folder) { return real_folder_path(w_folder); }

RevertTargetCheck refused(std::string reason, RefusalKind kind, std::string folder = {}, std::string detail = {}) {
  return {RevertTargetState::refused, std::move(reason), kind, std::move(folder), std::move(detail)};
}

}  // namespace

// Compares text only, so both keys have to be in the same comparison form. "/a/b/c/d" against
// "/a/b" leaves "/c/d", drops the separator and gives "c". Equal keys, or a key outside the root,
// give an empty view.
std::string_view first_component_below(std::string_view key, std::string_view root_key, PathStyle style) {
  if (root_key.empty() || key.size() <= root_key.size()) return {};
  if (key.substr(0, root_key.size()) != root_key) return {};
  std::string_view rest = key.substr(root_key.size());
  // A root such as "/" already ends in its separator, so nothing more is removed: "/x/y" against
  // "/" leaves "x/y" and gives "x".
  if (!is_sep(root_key.back(), style)) {
    if (!is_sep(rest.front(), style)) return {};  // "/a/bc" against "/a/b"
    rest.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < rest.size() && !is_sep(rest[end], style)) ++end;
  return rest.substr(0, end);
}

// The root itself does not count as inside. Neither does "/a/b//c" under "/a/b", whose first
// component comes out empty, so keys need their doubled separators removed beforehand.
bool is_strictly_inside(std::string_view key, std::string_view root_key, PathStyle style) {
  return !first_component_below(key, root_key, style).empty();
}

// The text check comes first, so a path outside the destination is refused before the file system
// is asked about it. Then the entry itself is examined, and last the folders above it.
RevertTargetCheck check_revert_target(std::string_view final_dst, std::string_view root_key) {
  constexpr PathStyle style = NATIVE_PATH_STYLE;
  // Refused apart from the comparison below, which would otherwise report an unknown destination
  // as a path lying outside it.
  if (root_key.empty()) return refused("the batch's destination folder is not known", RefusalKind::destination_unknown);
  std::string key;
  try {
    key = path_comparison_key(full_path(clean_display_path(final_dst, style), style, process_current_dirs()), style);
  } catch (const std::exception& e) {
    return refused(std::string("its path cannot be read: ") + e.what(), RefusalKind::unreadable_path, {}, e.what());
  }
  const std::string root(root_key);
  if (!is_strictly_inside(key, root, style)) {
    return refused("it lies outside the batch's destination '" + root + "'", RefusalKind::outside_destination, root);
  }

  const std::string w_path = win_extended_path(final_dst);
  struct stat st {};
  if (int err = file_system_ops().lstat(w_path, &st)) {
    // ENOTDIR counts as missing too: something above the path is no longer a folder, so no file
    // can be there.
    if (err == ENOENT || err == ENOTDIR) return {RevertTargetState::missing, {}};
    return refused(std::string("it cannot be examined: ") + std::strerror(err), RefusalKind::cannot_examine, {},
                   std::strerror(err));
  }
  // lstat does not follow the last component, so a link is refused even when it points to a file
  // inside the destination.
  if (S_ISLNK(st.st_mode)) return refused("it is a link", RefusalKind::is_link);
  if (S_ISDIR(st.st_mode)) return refused("it is a folder", RefusalKind::is_folder);
  if (!S_ISREG(st.st_mode)) return refused("it is not a regular file", RefusalKind::not_regular);

  // The folders above it, as the file system resolves them, must stay inside the destination.
  const std::string real_parent = real_folder(std::string(path_parent(w_path, ".")));
  // The root is resolved as well. If "/lib" is a link to "/mnt/x", a parent under it resolves to
  // "/mnt/x/a", which would look outside when compared with the unresolved "/lib".
  const std::string real_root = real_folder(win_extended_path(root));
  // Handled separately so that a folder that fails to resolve is not reported as a link leading
  // out.
  if (real_parent.empty() || real_root.empty()) return refused("its folder cannot be resolved", RefusalKind::folder_unresolved);
  // Equality is allowed because a file may lie directly in the destination, which the strict test
  // alone would refuse.
  if (real_parent != real_root && !is_strictly_inside(real_parent, real_root, style)) {
    return refused("a link among its folders leads outside the batch's destination '" + root + "'",
                   RefusalKind::link_out_of_destination, root);
  }
  return {RevertTargetState::inside, {}};
}

// The folder has to exist, since realpath fails otherwise and the result is then empty;
// real_place_of handles folders that may be gone. realpath allocates its result with malloc, so it
// is released with free.
std::string real_folder_path(const std::string& w_folder) {
  if (w_folder.empty()) return {};
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(w_folder.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Climbs to the nearest existing folder, resolves that, and puts the missing names back below it.
// For "/src/a/b" where only "/src" exists and links to "/data", `missing` becomes b, a and the
// result is "/data/a/b". Empty means that no place could be determined.
std::string real_place_of(const std::string& w_folder) {
  constexpr PathStyle style = NATIVE_PATH_STYLE;
  if (w_folder.empty()) return {};
  const FileSystemOps& ops = file_system_ops();
  std::string current = w_folder;
  std::vector<std::string> missing;  // the names below the nearest existing folder, innermost first
  for (;;) {
    struct stat st {};
    // lstat and not stat: a dangling link would give ENOENT from stat and pass for a missing name.
    // Here it is found, the stat below fails on it, and the answer is empty.
    const int err = ops.lstat(current, &st);
    if (err == 0) {
      // A link is followed here on purpose: where it leads is what the check compares.
      if (ops.stat(current, &st) != 0 || !S_ISDIR(st.st_mode)) return {};
      break;
    }
    // Only a missing entry lets the climb go on; with any other error, such as denied access, the
    // place stays unknown.
    if (err != ENOENT) return {};
    const std::string parent(path_parent(current));
    // The top has been reached without finding an existing folder; without this test the loop
    // would not end.
    if (parent.empty() || parent == current) return {};
    missing.emplace_back(path_file_name(current));
    current = parent;
  }
  std::string real = real_folder_path(current);
  if (real.empty()) return {};
  // The names were collected innermost first, so they are joined in reverse.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // These names would be joined as plain text, and a ".." could then point above the folder just
    // resolved.
    if (*it == "." || *it == ".." || it->empty()) return {};
    real = join_path(real, *it, style);
  }
  return real;
}

// `real_root` is compared as it stands, so the caller resolves it beforehand. A place that cannot
// be determined counts as not within, while the root itself counts as within.
bool real_place_within(const std::string& w_folder, std::string_view real_root) {
  if (w_folder.empty() || real_root.empty()) return false;
  const std::string real = real_place_of(w_folder);
  if (real.empty()) return false;
  return real == real_root || is_strictly_inside(real, real_root, NATIVE_PATH_STYLE);
}

// Gives nullopt only when the name yields no absolute path. A folder that does not exist is still
// described, with an empty `real` and the default `device`.
std::optional<SourceFolder> describe_source_folder(std::string_view folder) {
  constexpr PathStyle style = NATIVE_PATH_STYLE;
  if (folder.empty() || folder.find('\0') != std::string_view::npos) return std::nullopt;
  SourceFolder out;
  try {
    out.path = full_path(clean_display_path(folder, style), style, process_current_dirs());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (out.path.empty() || out.path.front() != '/') return std::nullopt;
  const std::string w_path = win_extended_path(out.path);
  out.real = real_folder_path(w_path);
  struct stat st {};
  if (!out.real.empty() && file_system_ops().stat(w_path, &st) == 0) out.device = static_cast<std::uint64_t>(st.st_dev);
  return out;
}

// Keeps the first of several entries with the same path, in the given order, and silently leaves
// out names that cannot be described. Two paths that lead to one real folder both stay, because
// only `path` is compared.
std::vector<SourceFolder> describe_source_folders(const std::vector<std::string>& folders) {
  std::vector<SourceFolder> out;
  for (const std::string& folder : folders) {
    std::optional<SourceFolder> described = describe_source_folder(folder);
    if (!described) continue;
    bool known = false;
    for (const SourceFolder& f : out) known = known || f.path == described->path;
    if (!known) out.push_back(std::move(*described));
  }
  return out;
}

// Keeps the folder part and changes only the name: "/logs/run1.jsonl" gives
// "/logs/sources_run1.json".
std::string source_record_path(std::string_view manifest_path) {
  static constexpr std::string_view journal_suffix = ".jsonl";
  const std::string_view name = path_file_name(manifest_path);
  std::string_view stem = name;
  // The name has to be longer than the suffix, so that a file called just ".jsonl" keeps a
  // non-empty stem.
  if (stem.size() > journal_suffix.size() && stem.substr(stem.size() - journal_suffix.size()) == journal_suffix) {
    stem.remove_suffix(journal_suffix.size());
  }
  const std::string_view folder = manifest_path.substr(0, manifest_path.size() - name.size());
  return std::string(folder) + "sources_" + std::string(stem) + ".json";
}

// The order matters: the folder is made private before anything is written into it, old leftovers
// are swept, the record is written atomically, and its mode is corrected last. An OSError is
// thrown when the folder cannot be prepared or the mode cannot be changed.
void write_source_record(const std::string& record_path, std::string_view manifest_name,
                         const std::vector<SourceFolder>& folders) {
  JsonValue record = JsonValue::object();
  record["manifest"] = std::string(manifest_name);
  JsonValue sources = JsonValue::array();
  for (const SourceFolder& f : folders) {
    JsonValue one = JsonValue::object();
    one["path"] = f.path;
    one["real"] = f.real;
    one["device"] = f.device;
    sources.push_back(std::move(one));
  }
  record["sources"] = std::move(sources);
  // read_source_record turns any non-empty text under this key into a true `line_proof`.
  record["line_proof"] = "hmac-sha256";
  // The record lies in the per-user log folder: when the record is the first thing written
  // there, the folder is made private like every other maker of it makes it.
  std::string why;
  const std::string folder(path_parent(clean_display_path(record_path)));
  if (!folder.empty() && !platform::ensure_private_dir(win_extended_path(folder), &why)) {
    throw OSError("Cannot create the folder '" + folder + "': " + why);
  }
  if (!folder.empty()) sweep_source_record_leftovers(folder);
  atomic_write_bytes(record_path, json_dumps(record, json_one_line_form()) + "\n");
  // Never writable by the group or others, whatever the umask: the journal reader trusts a record
  // only while nobody else could have written it.
  platform::UniqueFd written(::open(win_extended_path(record_path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // The mask 07755 removes just the write bits of group and others, so 0664 becomes 0644 and the
  // special bits stay.
  if (written.valid() && ::fstat(written.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      ::fchmod(written.get(), st.st_mode & 07755) != 0) {
    throw OSError(errno, "Cannot make the record '" + record_path + "' private");
  }
}

// Works by name, owner and type: the staging name has to parse, the name it was staged for has to
// look like a source record, the owning process has to be gone, and the entry has to be a regular
// file. A folder that cannot be listed gives 0.
int sweep_source_record_leftovers(const std::string& folder) {
  static constexpr std::string_view record_start = "sources_";
  static constexpr std::string_view record_end = ".json";
  const std::string w_folder = win_extended_path(folder);
  platform::Listing listing;
  if (platform::list_folder(w_folder, listing)) return 0;
  int removed = 0;
  for (const platform::DirEntry& e : listing.files) {
    if (e.is_link) continue;
    const auto leftover = parse_staging_leftover_name(e.name, ".staging_");
    // The length test asks for something between start and end: "sources_.json" has 13 characters,
    // exactly 8 + 5, and is passed over.
    if (!leftover || !leftover->first.starts_with(record_start) || !leftover->first.ends_with(record_end) ||
        leftover->first.size() <= record_start.size() + record_end.size() || staging_owner_alive(leftover->second)) {
      continue;
    }
    const std::string w_path = join_path(w_folder, e.name);
    if (!regular_file_size(w_path)) continue;
    // A file already gone is no error and still counts as removed.
    if (const int err = file_system_ops().unlink(w_path); err != 0 && err != ENOENT) {
      write_stderr_line("[STAGING CLEANUP WARNING] Could not remove the unfinished record '" +
                        clean_display_path(w_path) + "': " + std::strerror(err));
      continue;
    }
    ++removed;
  }
  return removed;
}

// A missing folder or record returns `out` as constructed, so an absent record stays distinct from
// one that was refused, which is `unreadable` with the reason in `error`.
SourceRecord read_source_record(const std::string& record_path, std::string_view manifest_name) {
  SourceRecord out;
  // Nothing of a log folder that another user could have written is trusted: the folder and the
  // record are opened once, without following a link, and checked through those descriptors.
  const std::string plain = clean_display_path(record_path);
  // A bare file name has no folder part; "." stands in, because open_private_log_folder refuses an
  // empty folder.
  const std::string folder(path_parent(plain, "."));
  std::string why;
  platform::UniqueFd dir;
  switch (open_private_log_folder(folder, dir, &why)) {
    case PrivateFileOpen::missing: return out;
    case PrivateFileOpen::refused:
      out.state = SourceRecord::State::unreadable;
      out.error = why;
      return out;
    case PrivateFileOpen::ok: break;
  }
  platform::UniqueFd file;
  struct stat st {};
  switch (open_private_log_file(dir.get(), folder, path_file_name(plain), file, st, &why)) {
    case PrivateFileOpen::missing: return out;
    case PrivateFileOpen::refused:
      out.state = SourceRecord::State::unreadable;
      out.error = why;
      return out;
    case PrivateFileOpen::ok: break;
  }
  return read_source_record(file.get(), manifest_name);
}

SourceRecord read_source_record(int fd, std::string_view manifest_name) {
  SourceRecord out;
  // Set up front and changed to ok only after the last field is read, so an exception anywhere
  // leaves the right state.
  out.state = SourceRecord::State::unreadable;
  try {
    // The record lists a run's few source folders: a small file of the program's own.
    const JsonValue record = json_loads(read_descriptor_bytes(fd, WHOLE_READ_SMALL_MAX_BYTES));
    if (!record.is_object()) throw InvalidArgumentError("the record is not a JSON object");
    const auto name = record.find("manifest");
    // A record that names another journal is refused even if it lies under the expected file name.
    // An empty `manifest_name` skips this comparison.
    if (!manifest_name.empty() && (name == record.end() || !name->is_string() ||
                                   name->get_ref<const std::string&>() != manifest_name)) {
      throw InvalidArgumentError("the record belongs to another journal");
    }
    const auto sources = record.find("sources");
    if (sources == record.end() || !sources->is_array()) throw InvalidArgumentError("the record lists no sources");
    // One malformed source fails the whole record, because a shortened list would make valid
    // restore targets look as if they lay outside the sources.
    for (const JsonValue& one : *sources) {
      if (!one.is_object()) throw InvalidArgumentError("a source of the record is not a JSON object");
      const auto path = one.find("path");
      const auto real = one.find("real");
      const auto device = one.find("device");
      if (path == one.end() || !path->is_string() || path->get_ref<const std::string&>().empty()) {
        throw InvalidArgumentError("a source of the record has no path");
      }
      SourceFolder f;
      f.path = path->get<std::string>();
      // Only the path is required. Without `real`, check_restore_target resolves the path itself.
      if (real != one.end() && real->is_string()) f.real = real->get<std::string>();
      // A non-negative number may be held as unsigned or signed, so both are accepted; a negative
      // or non-integer value leaves the default.
      if (device != one.end() && device->is_number_unsigned()) {
        f.device = device->get<std::uint64_t>();
      } else if (device != one.end() && device->is_number_integer() && device->get<std::int64_t>() >= 0) {
        f.device = static_cast<std::uint64_t>(device->get<std::int64_t>());
      }
      out.folders.push_back(std::move(f));
    }
    const auto proof = record.find("line_proof");
    out.line_proof = proof != record.end() && proof->is_string() && !proof->get_ref<const std::string&>().empty();
  } catch (const std::exception& e) {
    // Sources read before the failure are dropped, so no partial list reaches the caller.
    out.folders.clear();
    out.error = e.what();
    return out;
  }
  out.state = SourceRecord::State::ok;
  return out;
}

// Looks at the text after the last separator only: "/a/b/" leaves an empty name and "/a/.." leaves
// "..", and both are refused. The state `inside` means here just that the name is usable, not that
// the target lies in a source folder.
RevertTargetCheck check_restore_name(std::string_view target) {
  constexpr PathStyle style = NATIVE_PATH_STYLE;
  std::size_t name_start = target.size();
  while (name_start > 0 && !is_sep(target[name_start - 1], style)) --name_start;
  const std::string_view name = target.substr(name_start);
  if (name.empty() || name == "." || name == "..") {
    return refused("its source '" + std::string(target) + "' does not end in a file name", RefusalKind::unusable_name,
                   std::string(target));
  }
  return {RevertTargetState::inside, {}};
}

// Gives the absolute form built the same way as in check_restore_target, but before it becomes a
// comparison key. An empty target or one that cannot be read gives an empty text, not an
// exception.
std::string restore_place_form(std::string_view target) {
  constexpr PathStyle style = NATIVE_PATH_STYLE;
  if (target.empty()) return {};
  try {
    return full_path(clean_display_path(target, style), style, process_current_dirs());
  } catch (const std::exception&) {
    return {};
  }
}

// The target passes when one source folder contains it both by text and by resolved place. The
// file and even its parent folders may be missing, since real_place_within works from the nearest
// existing folder.
RevertTargetCheck check_restore_target(std::string_view target, const std::vector<SourceFolder>& folders) {
  constexpr PathStyle style = NATIVE_PATH_STYLE;
  if (RevertTargetCheck name = check_restore_name(target); name.state == RevertTargetState::refused) return name;
  std::string key;
  try {
    key = path_comparison_key(full_path(clean_display_path(target, style), style, process_current_dirs()), style);
  } catch (const std::exception& e) {
    return refused(std::string("its source path cannot be read: ") + e.what(), RefusalKind::unreadable_path, {},
                   e.what());
  }
  const std::string parent(path_parent(key));
  std::string link_out;
  for (const SourceFolder& folder : folders) {
    const std::string folder_key = path_comparison_key(folder.path, style);
    if (!is_strictly_inside(key, folder_key, style)) continue;
    // The recorded place comes first, so a source folder later replaced by a link is still
    // measured against where it used to lead. Resolving it now is only the fallback for a record
    // without one.
    std::string real_root = folder.real;
    if (real_root.empty()) real_root = real_folder_path(win_extended_path(folder.path));
    if (real_root.empty()) real_root = folder.path;  // gone since: its place, as named
    if (real_place_within(win_extended_path(parent), real_root)) return {RevertTargetState::inside, {}};
    // The loop goes on after a mismatch, because source folders may be nested: a target that fails
    // under "/s" may still pass under "/s/a".
    link_out = folder.path;
  }
  // At least one source folder contained the target by text, so the refusal names the link as the
  // cause; otherwise the path lay in none of them.
  if (!link_out.empty()) {
    return refused("a link among the folders above its source '" + std::string(target) +
                       "' leads outside the source folder '" + link_out + "'",
                   RefusalKind::link_out_of_source, link_out);
  }
  return refused("its source folder '" + parent + "' is not inside a source folder of the batch",
                 RefusalKind::outside_sources, parent);
}

}  // namespace kestrix
