#include "kestrix/vault_bridge/batch_pipeline/path_guards.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kestrix/vault_bridge/batch_pipeline/lab_values.hpp"

namespace kestrix::vault_bridge {

namespace {

std::vector<std::string> split(std::string_view p, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == sep) {
      parts.emplace_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::vector<std::string> components(std::string_view normalised) {
  std::vector<std::string> out;
  for (std::string& c : split(normalised, '/')) {
    if (!c.empty()) out.push_back(std::move(c));
  }
  return out;
}

bool has_control(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x1F || c == 0x7F) return true;
  }
  return false;
}

bool drive_prefix(std::string_view s) {
  return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':';
}

// The Windows rule's final component of a name without separators differs from the name when its
// second character is ":" (a drive designator of any first character).
bool windows_leaf_differs(std::string_view name) {
  const std::string first = first_chars(name, 1);
  return name.size() > first.size() && name[first.size()] == ':';
}

std::string join_checked(std::string_view root, const std::vector<std::string>& parts, const char* outside) {
  const std::string base = normalise_absolute(root);
  std::string joined = base;
  for (const std::string& p : parts) {
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += p;
  }
  std::string result = normalise_absolute(joined);
  if (!path_within(base, result)) throw StagingGuardError(outside);
  return result;
}

}  // namespace

std::string normalise_absolute(std::string_view p) {
  std::string abs;
  if (p.empty() || p.front() != '/') {
    std::string cwd;
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) throw OSError(errno, "getcwd");
      buf.resize(buf.size() * 2);
    }
    abs = buf.data();
    abs += '/';
  }
  abs += p;
  std::vector<std::string> out;
  for (std::string& c : split(abs, '/')) {
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(c));
  }
  std::string result;
  for (const std::string& c : out) result += "/" + c;
  return result.empty() ? "/" : result;
}

bool path_within(std::string_view root, std::string_view path) {
  const std::vector<std::string> r = components(root);
  const std::vector<std::string> t = components(path);
  if (t.size() < r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i] != t[i]) return false;
  }
  return true;
}

std::string _safe_join_under(std::string_view root, std::string_view name) {
  auto refuse = [] { throw StagingGuardError(REMOTE_NAME_INVALID_MESSAGE); };
  if (name.empty()) refuse();
  if (name.find('\0') != std::string_view::npos) refuse();
  if (name.find('/') != std::string_view::npos) refuse();
  if (name.find('\\') != std::string_view::npos) refuse();
  if (windows_leaf_differs(name)) refuse();
  if (name == "." || name == "..") refuse();
  if (has_control(name)) refuse();
  if (drive_prefix(name)) refuse();
  return join_checked(root, {std::string(name)}, REMOTE_NAME_OUTSIDE_MESSAGE);
}

std::string _safe_join_under_json(std::string_view root, const JsonValue& name) {
  if (!name.is_string()) throw StagingGuardError(REMOTE_NAME_INVALID_MESSAGE);
  return _safe_join_under(root, std::string_view(name.get_ref<const std::string&>()));
}

std::string _safe_relative_join(std::string_view root, std::string_view relative_name) {
  std::string text(relative_name);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.empty()) throw StagingGuardError(RELATIVE_NAME_INVALID_MESSAGE);
  const std::vector<std::string> parts = split(text, '/');
  for (const std::string& p : parts) {
    if (p.empty() || p == "." || p == "..") throw StagingGuardError(RELATIVE_NAME_INVALID_MESSAGE);
  }
  for (const std::string& p : parts) {
    if (drive_prefix(p)) throw StagingGuardError(RELATIVE_NAME_INVALID_MESSAGE);
  }
  for (const std::string& p : parts) {
    if (has_control(p)) throw StagingGuardError(RELATIVE_NAME_INVALID_MESSAGE);
  }
  return join_checked(root, parts, RELATIVE_NAME_OUTSIDE_MESSAGE);
}

std::string _safe_relative_join_json(std::string_view root, const JsonValue& relative_name) {
  if (!relative_name.is_string()) throw StagingGuardError(RELATIVE_NAME_INVALID_MESSAGE);
  return _safe_relative_join(root, std::string_view(relative_name.get_ref<const std::string&>()));
}

void refuse_links_between(std::string_view root, std::string_view target, const char* message) {
  const std::string base = normalise_absolute(root);
  const std::string full = normalise_absolute(target);
  if (!path_within(base, full)) throw StagingGuardError(message);
  const std::vector<std::string> r = components(base);
  const std::vector<std::string> t = components(full);
  std::string walk = base == "/" ? std::string() : base;
  for (std::size_t i = r.size(); i < t.size(); ++i) {
    walk += "/" + t[i];
    struct stat st{};
    if (::lstat(walk.c_str(), &st) != 0) return;  // nothing further exists yet
    if (S_ISLNK(st.st_mode)) throw StagingGuardError(message);
  }
}

}  // namespace kestrix::vault_bridge
