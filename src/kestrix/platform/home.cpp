/*
 * Finds the user's home folder from environment variables, with the password database and then a
 * per-user temporary path as POSIX fallbacks, and creates folders meant for one user. Lookups go
 * through an EnvLookup, so the same rules can run on a given environment instead of the process's
 * own.
 */
#include "kestrix/platform/home.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kestrix::platform {

EnvLookup process_env() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::string> windows_home_from_env(const EnvLookup& env) {
  if (auto profile = env("USERPROFILE"); profile && !profile->empty()) return profile;
  // HOMEDRIVE "C:" and HOMEPATH "\data" give "C:\data"; a missing drive leaves just the path.
  auto drive = env("HOMEDRIVE");
  auto path = env("HOMEPATH");
  if (path && !path->empty()) return drive.value_or("") + *path;
  return std::nullopt;
}

std::string posix_home_folder(const EnvLookup& env) {
  // A relative or empty HOME is passed over, as the result must be an absolute path.
  if (auto home = env("HOME"); home && !home->empty() && (*home)[0] == '/') return *home;
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  // No home folder at all: a private folder of this user under the temporary folder.
  std::string tmp = "/tmp";
  if (auto t = env("TMPDIR"); t && !t->empty() && (*t)[0] == '/') tmp = *t;
  return tmp + "/kestrix-home-" + std::to_string(getuid());
}

std::string home_folder() { return posix_home_folder(process_env()); }

bool ensure_private_dir(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) return true;
  if (p.has_parent_path() && p.parent_path() != p) {
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) {
      if (error) *error = ec.message();
      return false;
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  // EEXIST also comes when another process made the folder meanwhile or when a file stands there;
  // this test accepts the first and refuses the second.
  if (!std::filesystem::is_directory(p, ec)) {
    if (error) *error = "not a folder";
    return false;
  }
  return true;
}

}  // namespace kestrix::platform
