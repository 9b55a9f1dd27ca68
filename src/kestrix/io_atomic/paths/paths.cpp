/*
 * Turns path text into absolute, normalised paths and takes names, extensions and parents out of
 * it. Both styles split a path into segments, resolve "." and ".." on a stack and join the rest
 * onto a root. This works on the text alone: no link is followed and nothing has to exist at the
 * path. The current folder comes in as a CurrentDirs value, so Windows rules can be applied on any
 * system; only the one-argument win_extended_path asks the process for it. Functions that return a
 * string_view point into their arguments, which must outlive the result.
 */
#include "kestrix/io_atomic/paths/paths.hpp"

#include <unistd.h>

#include <cctype>
#include <vector>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Splits `rest` at `sep` and applies ".", ".." and empty-segment rules onto `segs`.
void push_segments(std::string_view rest, char sep, std::vector<std::string_view>& segs, bool keep_leading_dotdot) {
  // The segments are views into `rest`, whose text must stay unchanged until they are joined.
  // "a/./b//../c" leaves "a" and "c".
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find(sep, pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view seg = rest.substr(pos, end - pos);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      // A ".." removes the segment before it, but never an earlier kept "..": with
      // keep_leading_dotdot, "../../a" stays as it is. Without it, a ".." at the root is dropped,
      // so "/../a" becomes "/a".
      if (!segs.empty() && segs.back() != "..") {
        segs.pop_back();
      } else if (keep_leading_dotdot) {
        segs.push_back(seg);
      }
    } else {
      segs.push_back(seg);
    }
    pos = end + 1;
  }
}

std::string join_segments(std::string root, const std::vector<std::string_view>& segs, char sep) {
  for (std::size_t i = 0; i < segs.size(); ++i) {
    // A root such as "C:\" already ends in the separator and gets no second one; "\\server\share"
    // needs one before the first segment.
    if (i > 0 || (!root.empty() && root.back() != sep)) root.push_back(sep);
    root.append(segs[i]);
  }
  return root;
}

bool is_windows_absolute(std::string_view s) {
  if (starts_with(s, "\\\\")) return true;
  // "C:a" and "\a" do not count as absolute, because both still depend on a current folder.
  return s.size() >= 3 && is_drive_letter(s[0]) && s[1] == ':' && s[2] == '\\';
}

// The root of an absolute Windows path: "X:\" or "\\server\share".
std::string windows_root_of(std::string_view abs) {
  if (starts_with(abs, "\\\\")) {
    std::size_t server_end = abs.find('\\', 2);
    if (server_end == std::string_view::npos) return std::string(abs);
    std::size_t share_end = abs.find('\\', server_end + 1);
    return std::string(abs.substr(0, share_end == std::string_view::npos ? abs.size() : share_end));
  }
  return std::string(abs.substr(0, 3));
}

// Absolute forms are normalised directly; the others are put behind a base folder and passed
// through here once more. A path with the long-path prefix is returned untouched, with its "/" and
// ".." left in place.
std::string windows_full_path(std::string_view p, const CurrentDirs& cwd, int depth) {
  if (starts_with(p, WIN_LONG_PATH_PREFIX)) return std::string(p);
  std::string s(p);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  if (s.empty()) {
    // With no current folder known, an empty path stays empty. Past this block `s` has at least
    // one character, which the read of s[0] further down relies on.
    if (cwd.current.empty()) return s;
    s = cwd.current;
  }

  auto resolve_against = [&](const std::string& base, std::string_view rest) {
    // The base must be absolute, so that the second pass ends in an absolute branch; the depth
    // check stops any further round.
    if (depth > 0 || !is_windows_absolute(base)) {
      throw InvalidArgumentError("The current folder is not an absolute path: '" + base + "'");
    }
    std::string combined = base;
    if (!combined.empty() && combined.back() != '\\') combined.push_back('\\');
    combined.append(rest);
    return windows_full_path(combined, cwd, depth + 1);
  };

  if (starts_with(s, "\\\\")) {
    // UNC: \\server\share\rest; empty pieces between separators collapse.
    std::string_view body = std::string_view(s).substr(2);
    std::size_t pos = 0;
    std::string_view server, share;
    std::size_t rest_start = body.size();
    int found = 0;
    while (pos < body.size()) {
      std::size_t end = body.find('\\', pos);
      if (end == std::string_view::npos) end = body.size();
      std::string_view piece = body.substr(pos, end - pos);
      if (!piece.empty()) {
        if (found == 0) {
          server = piece;
        } else {
          share = piece;
          rest_start = end;
          found = 2;
          break;
        }
        found = 1;
      }
      pos = end + 1;
    }
    std::string root = "\\\\";
    root.append(server);
    // Without a share there is no root to resolve against, so only the server is kept: "\\server\"
    // gives "\\server".
    if (found < 2) return root;
    root.push_back('\\');
    root.append(share);
    std::string_view rest = rest_start < body.size() ? body.substr(rest_start) : std::string_view{};
    bool after_share = !rest.empty();
    std::vector<std::string_view> segs;
    push_segments(rest, '\\', segs, false);
    // A separator after the share survives even when no segment is left: "\\server\share\a\.."
    // gives "\\server\share\", while a bare "\\server\share" gains none.
    if (segs.empty()) return after_share ? root + "\\" : root;
    return join_segments(root, segs, '\\');
  }

  if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':') {
    if (s.size() >= 3 && s[2] == '\\') {
      std::vector<std::string_view> segs;
      push_segments(std::string_view(s).substr(3), '\\', segs, false);
      return join_segments(s.substr(0, 3), segs, '\\');
    }
    // Drive-relative: against the current folder of that drive, or its root.
    char drive = upper_ascii(s[0]);
    std::string base;
    // With the current folder "D:\w", "d:x" becomes "D:\w\x". Other drives are looked up by their
    // upper-case letter, and an unlisted one starts at its root: "E:x" becomes "E:\x".
    if (cwd.current.size() >= 2 && upper_ascii(cwd.current[0]) == drive && cwd.current[1] == ':') {
      base = cwd.current;
    } else if (auto it = cwd.drives.find(drive); it != cwd.drives.end()) {
      base = it->second;
    } else {
      base = s.substr(0, 2) + "\\";
    }
    return resolve_against(base, std::string_view(s).substr(2));
  }

  if (s[0] == '\\') {
    // Rooted on the current drive or share.
    if (!is_windows_absolute(cwd.current)) {
      throw InvalidArgumentError("The current folder is not an absolute path: '" + cwd.current + "'");
    }
    // Only the root of the current folder is used: "\a" gives "C:\a" from "C:\w\x", and
    // "\\server\share\a" from "\\server\share\w".
    return resolve_against(windows_root_of(cwd.current), std::string_view(s).substr(1));
  }
  return resolve_against(cwd.current, s);
}

std::string posix_full_path(std::string_view p, const CurrentDirs& cwd) {
  std::string joined;
  std::string_view s = p;
  if (s.empty() || s[0] != '/') {
    // With no current folder the result stays relative, so leading ".." segments are kept; "a/.."
    // leaves nothing and becomes ".".
    if (cwd.current.empty()) {
      std::vector<std::string_view> segs;
      push_segments(s, '/', segs, true);
      std::string rel = join_segments({}, segs, '/');
      return rel.empty() ? "." : rel;
    }
    if (cwd.current[0] != '/') {
      throw InvalidArgumentError("The current folder is not an absolute path: '" + cwd.current + "'");
    }
    joined = cwd.current;
    joined.push_back('/');
    joined.append(s);
    s = joined;
  }
  std::vector<std::string_view> segs;
  push_segments(s, '/', segs, false);
  return join_segments("/", segs, '/');
}

// True only for text that posix_full_path would return unchanged, so the caller can skip the work.
// "/" passes; "/a/", "/a//b" and "/a/../b" do not.
bool posix_is_normal_absolute(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() > 1 && p.back() == '/') return false;
  std::size_t pos = 1;
  while (pos <= p.size()) {
    std::size_t end = p.find('/', pos);
    if (end == std::string_view::npos) end = p.size();
    std::string_view seg = p.substr(pos, end - pos);
    if ((seg.empty() && p.size() > 1) || seg == "." || seg == "..") return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

CurrentDirs process_current_dirs() {
  CurrentDirs dirs;
  std::vector<char> buf(4096);
  while (true) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      dirs.current = buf.data();
      break;
    }
    // ERANGE means that the buffer is too small, so it is doubled up to a limit. Any other error
    // leaves `current` empty, which posix_full_path takes as unknown.
    if (errno != ERANGE || buf.size() > (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  // A removed current folder reads as "/path (deleted)" on some systems or fails: keep only
  // absolute answers.
  if (!dirs.current.empty() && dirs.current[0] != '/') dirs.current.clear();
  return dirs;
}

std::string full_path(std::string_view p, PathStyle style, const CurrentDirs& cwd) {
  return style == PathStyle::windows ? windows_full_path(p, cwd, 0) : posix_full_path(p, cwd);
}

std::string clean_display_path(std::string_view p, PathStyle style) {
  if (style == PathStyle::posix || p.empty()) return std::string(p);
  // The UNC prefix is tested first because it begins with the shorter prefix too; the other order
  // would leave "UNC\server\share" behind.
  if (starts_with(p, WIN_LONG_UNC_PREFIX)) return "\\\\" + std::string(p.substr(WIN_LONG_UNC_PREFIX.size()));
  if (starts_with(p, WIN_LONG_PATH_PREFIX)) return std::string(p.substr(WIN_LONG_PATH_PREFIX.size()));
  return std::string(p);
}

std::string win_extended_path(std::string_view p, PathStyle style, const CurrentDirs& cwd) {
  if (p.empty()) return {};
  // The prefix is taken off first because full_path does not normalise a path that carries it.
  std::string plain = clean_display_path(p, style);
  std::string abs = full_path(plain, style, cwd);
  if (style == PathStyle::posix) return abs;
  // The prefix can be back at this point when the current folder itself carries it; it must not be
  // added twice.
  if (starts_with(abs, WIN_LONG_PATH_PREFIX)) return abs;
  if (starts_with(abs, "\\\\")) return std::string(WIN_LONG_UNC_PREFIX) + abs.substr(2);
  return std::string(WIN_LONG_PATH_PREFIX) + abs;
}

std::string win_extended_path(std::string_view p) {
  if (p.empty()) return {};
  if (posix_is_normal_absolute(p)) return std::string(p);
  // An absolute path does not need the current folder, so getcwd is not called for it.
  if (p[0] == '/') return posix_full_path(p, CurrentDirs{});
  return posix_full_path(p, process_current_dirs());
}

std::string clean_display_path(std::string_view p) { return clean_display_path(p, NATIVE_PATH_STYLE); }

std::string path_comparison_key(std::string_view absolute_path, PathStyle style) {
  if (style == PathStyle::posix) return std::string(absolute_path);
  std::string key = unicode_lower(absolute_path);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  return key;
}

std::string join_path(std::string_view head, std::string_view tail, PathStyle style) {
  std::string out(head);
  if (out.empty()) {
    out.append(tail);
    return out;
  }
  char last = out.back();
  bool ends_sep = last == '/' || (style == PathStyle::windows && last == '\\');
  // "C:" joined with "a" gives "C:a", still relative to that drive's folder; a separator would
  // turn it into a path from the root.
  bool bare_drive = style == PathStyle::windows && out.size() == 2 && is_drive_letter(out[0]) && out[1] == ':';
  if (!ends_sep && !bare_drive) out.push_back(style == PathStyle::windows ? '\\' : '/');
  out.append(tail);
  return out;
}

std::string_view path_file_name(std::string_view path, std::string_view separators) {
  const std::size_t sep = path.find_last_of(separators);
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view path_without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

namespace {

// The extension of the path's file name in its own spelling (the file_extension rule).
std::string_view spelled_extension(std::string_view path_or_name) {
  return name_extension(path_file_name(path_without_trailing_slashes(path_or_name)));
}

}  // namespace

std::string_view name_extension(std::string_view name) {
  // Leading dots belong to the name: ".profile" and "..." have no extension, "..a.txt" has ".txt",
  // and "a." has ".".
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < first) return {};
  return name.substr(dot);
}

std::string file_extension(std::string_view path_or_name) { return unicode_lower(spelled_extension(path_or_name)); }

// The stem is cut by the length of the extension as written: lower-casing may change the number of
// bytes of a character ("K" KELVIN SIGN, three bytes, becomes "k", one).
std::string file_stem(std::string_view name) {
  return std::string(name.substr(0, name.size() - spelled_extension(name).size()));
}

std::string_view path_parent(std::string_view path, std::string_view bare) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return bare;
  const std::string_view head = path.substr(0, slash + 1);
  const std::size_t last = head.find_last_not_of('/');
  // Repeated slashes before the last component are dropped, so "a//b" gives "a". A head made only
  // of slashes is the root and is kept: "/a" gives "/". A trailing slash counts as a separator:
  // "a/b/" gives "a/b".
  return last == std::string_view::npos ? head : head.substr(0, last + 1);
}

}  // namespace kestrix
