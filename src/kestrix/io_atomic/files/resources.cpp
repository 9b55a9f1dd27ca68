/*
 * Builds an ordered list of places where a resource may lie and returns the first that exists. The
 * process's own locations are read from /proc and the working folder on each call, then passed as
 * plain data to the candidate builder, which itself touches no disk. Tests or callers can
 * therefore give their own locations to the same lookup.
 */
#include "kestrix/io_atomic/files/resources.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

#ifndef KESTRIX_SOURCE_RESOURCE_DIR
#define KESTRIX_SOURCE_RESOURCE_DIR ""
#endif

namespace kestrix {

namespace fs = std::filesystem;

namespace {

std::string read_exe_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  // A failed read gives an empty path, which later leaves out the candidates based on the
  // executable.
  return ec ? std::string() : p.string();
}

// The first NUL-terminated word of /proc/self/cmdline: argv[0] exactly as the program was started.
std::string read_argv0() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.substr(0, all.find('\0'));
}

std::string join(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

// Existence through the file-system form; any error of the test counts as absent.
bool exists_entry(const std::string& path) {
  try {
    std::error_code ec;
    return fs::exists(win_extended_path(path), ec) && !ec;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

ResourceLocations current_resource_locations() {
  ResourceLocations where;
  where.exe_path = read_exe_path();
  where.argv0 = read_argv0();
  std::error_code ec;
  where.cwd = fs::current_path(ec).string();
  if (!where.exe_path.empty()) where.root_dir = join(fs::path(where.exe_path).parent_path().string(), "resources");
  where.package_dir = KESTRIX_SOURCE_RESOURCE_DIR;
  return where;
}

std::vector<std::string> resource_candidates(const std::string& relative_name, const ResourceLocations& where) {
  std::vector<std::string> out;
  if (!where.root_dir.empty()) out.push_back(join(where.root_dir, relative_name));
  if (!where.package_dir.empty()) out.push_back(join(where.package_dir, relative_name));
  // With cwd "/opt" and argv0 "./bin/app", the candidate folder is "/opt/bin". A bare command name
  // found through PATH resolves to the working folder instead, which is why the executable's own
  // folder follows as a further candidate.
  fs::path launched(where.argv0);
  if (launched.is_relative()) launched = fs::path(where.cwd) / launched;
  out.push_back(join(launched.lexically_normal().parent_path().string(), relative_name));
  if (!where.exe_path.empty()) {
    fs::path exe(where.exe_path);
    if (exe.is_relative()) exe = fs::path(where.cwd) / exe;
    out.push_back(join(exe.lexically_normal().parent_path().string(), relative_name));
  }
  return out;
}

std::string get_resource_path(const std::string& relative_name, const ResourceLocations& where) {
  const auto candidates = resource_candidates(relative_name, where);
  for (const auto& c : candidates) {
    if (exists_entry(c)) return c;
  }
  // The argv0 candidate is added without a condition, so the list has at least one entry and
  // back() is valid.
  return candidates.back();
}

std::string get_resource_path(const std::string& relative_name) {
  return get_resource_path(relative_name, current_resource_locations());
}

void set_windows_app_user_model_id(const std::string& app_id) {
  get_app_logger()->debug("AppUserModelID registration unavailable: {}",
                          "no explicit program identity on this platform (" + app_id + ")");
}

}  // namespace kestrix
