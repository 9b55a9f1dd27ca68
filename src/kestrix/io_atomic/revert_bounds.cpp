/*
 * Decides whether a journal line's target may be acted on, by two tests in a fixed order: a
 * textual one on normalised keys, then one on what the file system holds there.
 * first_component_below does the prefix matching for both, on comparison keys first and on
 * link-resolved folders afterwards. No state is kept between calls, and an answer describes the
 * disk only as it was during the call.
 */
#include "kestrix/io_atomic/revert_bounds.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestrix/io_atomic/file_system_ops.hpp"
#include "kestrix/io_atomic/paths.hpp"

namespace kestrix {

namespace {

bool is_sep(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// The real path of a folder (links resolved), or "" when it cannot be resolved.
std::string real_folder(const std::string& w_folder) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(w_folder.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

RevertTargetCheck refused(std::string reason) { return {RevertTargetState::refused, std::move(reason)}; }

}  // namespace

std::string_view first_component_below(std::string_view key, std::string_view root_key, PathStyle style) {
  // The size test also keeps rest non-empty below, so rest.front() is valid.
  if (root_key.empty() || key.size() <= root_key.size()) return {};
  if (key.substr(0, root_key.size()) != root_key) return {};
  std::string_view rest = key.substr(root_key.size());
  // A root that ends in a separator, such as "/", has already consumed it: "/x/y" gives "x".
  if (!is_sep(root_key.back(), style)) {
    if (!is_sep(rest.front(), style)) return {};  // "/a/bc" against "/a/b"
    rest.remove_prefix(1);
  }
  std::size_t end = 0;
  while (end < rest.size() && !is_sep(rest[end], style)) ++end;
  return rest.substr(0, end);
}

bool is_strictly_inside(std::string_view key, std::string_view root_key, PathStyle style) {
  return !first_component_below(key, root_key, style).empty();
}

RevertTargetCheck check_revert_target(std::string_view final_dst, std::string_view root_key) {
  constexpr PathStyle style = NATIVE_PATH_STYLE;
  if (root_key.empty()) return refused("the batch's destination folder is not known");
  std::string key;
  try {
    // Dot segments go before the comparison: "/lib/../etc/f" becomes "/etc/f" and fails the prefix
    // test against "/lib".
    key = path_comparison_key(full_path(clean_display_path(final_dst, style), style, process_current_dirs()), style);
  } catch (const std::exception& e) {
    return refused(std::string("its path cannot be read: ") + e.what());
  }
  const std::string root(root_key);
  if (!is_strictly_inside(key, root, style)) return refused("it lies outside the batch's destination '" + root + "'");

  const std::string w_path = win_extended_path(final_dst);
  struct stat st {};
  if (int err = file_system_ops().lstat(w_path, &st)) {
    if (err == ENOENT || err == ENOTDIR) return {RevertTargetState::missing, {}};
    return refused(std::string("it cannot be examined: ") + std::strerror(err));
  }
  if (S_ISLNK(st.st_mode)) return refused("it is a link");
  if (S_ISDIR(st.st_mode)) return refused("it is a folder");
  if (!S_ISREG(st.st_mode)) return refused("it is not a regular file");

  // The folders above it, as the file system resolves them, must stay inside the destination.
  const std::string real_parent = real_folder(std::string(path_parent(w_path, ".")));
  // The root is resolved too, since it may itself be reached through a link; a resolved parent
  // would not match its unresolved spelling.
  const std::string real_root = real_folder(win_extended_path(root));
  if (real_parent.empty() || real_root.empty()) return refused("its folder cannot be resolved");
  // Equality is tested apart because a file directly in the root has the root as its parent, which
  // is not strictly inside itself.
  if (real_parent != real_root && !is_strictly_inside(real_parent, real_root, style)) {
    return refused("a link among its folders leads outside the batch's destination '" + root + "'");
  }
  return {RevertTargetState::inside, {}};
}

}  // namespace kestrix
