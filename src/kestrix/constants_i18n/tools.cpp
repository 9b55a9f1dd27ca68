/*
 * Finds the three media tools once and hands out their paths. A ToolSearchContext captures the
 * process state, each tool is searched beside the program and then on PATH, and the results stay
 * in g_tools behind a mutex and a flag. The getters start the resolution themselves but without a
 * start path, so initialize_tool_paths must run before the first getter if argv0 is to count.
 */
#include "kestrix/constants_i18n/tools.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace kestrix {

namespace fs = std::filesystem;

namespace {

struct ToolPaths {
  std::string ffmpeg;
  std::string ffprobe;
  std::string fpcalc;
};

std::mutex g_tools_mutex;
bool g_tools_resolved = false;  // guarded by g_tools_mutex
ToolPaths g_tools;

// Works on the text alone, without following links: "./bin/../run" with cwd "/app" gives
// "/app/run".
std::string absolute_normal(const std::string& p, const std::string& cwd) {
  fs::path path(p);
  if (!path.is_absolute()) path = fs::path(cwd) / path;
  return path.lexically_normal().string();
}

std::string join(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / fs::path(std::string(name))).lexically_normal().string();
}

// An error during the check, such as a folder that may not be read, counts as missing instead of
// throwing.
bool exists_quietly(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::path(p), ec) && !ec;
}

// The fallback keeps ToolSearchContext::cwd absolute even when the working folder has been
// deleted.
std::string current_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

}  // namespace

platform::SpawnOptions spawn_options_for_flags(std::optional<std::int64_t> caller_flags) {
  platform::SpawnOptions options;
  // No flags become SUBPROCESS_FLAGS, which lacks bit 0x8, so the start is not detached.
  options.detached = (silent_creation_flags(caller_flags) & DETACHED_PROCESS_FLAG) != 0;
  return options;
}

ToolSearchContext ToolSearchContext::of_process(const char* argv0) {
  ToolSearchContext ctx;
  std::error_code ec;
  // On Linux this link names the running binary itself, even if it was started through a symbolic
  // link. On failure the path stays empty and its folder is skipped.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) ctx.executable_path = exe.string();
  if (argv0 != nullptr) ctx.start_path = argv0;
  ctx.cwd = current_folder();
  if (const char* path = std::getenv("PATH")) ctx.path_env = path;
  return ctx;
}

std::vector<std::string> tool_candidate_folders(const ToolSearchContext& ctx) {
  std::vector<std::string> folders;
  if (!ctx.executable_path.empty()) {
    folders.push_back(fs::path(absolute_normal(ctx.executable_path, ctx.cwd)).parent_path().string());
  }
  if (!ctx.start_path.empty() && ctx.start_path.find('/') != std::string::npos) {
    folders.push_back(fs::path(absolute_normal(ctx.start_path, ctx.cwd)).parent_path().string());
  }
  return folders;
}

std::string _resolve_bundled_bin(std::string_view rel_path, const ToolSearchContext& ctx) {
  const auto folders = tool_candidate_folders(ctx);
  for (const auto& folder : folders) {
    std::string candidate = join(folder, rel_path);
    if (exists_quietly(candidate)) return candidate;
  }
  if (folders.empty()) return std::string(rel_path);
  return join(folders.front(), rel_path);
}

std::optional<std::string> _safe_which(std::string_view tool_name, const ToolSearchContext& ctx) {
  return platform::find_executable_on_path(tool_name, ctx.path_env);
}

std::string _resolve_tool_bin(std::string_view bundled_name, std::string_view which_name,
                              const ToolSearchContext& ctx) {
  std::string candidate = _resolve_bundled_bin(bundled_name, ctx);
  // Checked again because _resolve_bundled_bin returns a path even when no candidate exists.
  if (exists_quietly(candidate)) return candidate;
  if (auto found = _safe_which(which_name, ctx)) {
    std::string line = "[TOOL PATH WARNING] Bundled '" + std::string(bundled_name) +
                       "' missing; falling back to PATH '" + *found + "'.\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return *found;
  }
  return candidate;
}

void initialize_tool_paths(const char* argv0) {
  std::lock_guard lock(g_tools_mutex);
  // Tested under the lock, so simultaneous first callers resolve only once. Later calls return
  // here and their argv0 is ignored.
  if (g_tools_resolved) return;
  const ToolSearchContext ctx = ToolSearchContext::of_process(argv0);
  g_tools.ffmpeg = _resolve_tool_bin("ffmpeg", "ffmpeg", ctx);
  g_tools.ffprobe = _resolve_tool_bin("ffprobe", "ffprobe", ctx);
  g_tools.fpcalc = _resolve_tool_bin("fpcalc", "fpcalc", ctx);
  // Set last: if a lookup throws, the flag stays false and the next call tries again.
  g_tools_resolved = true;
}

void _reset_tool_paths() {
  std::lock_guard lock(g_tools_mutex);
  g_tools_resolved = false;
}

void _override_tool_paths(std::string ffmpeg, std::string ffprobe, std::string fpcalc) {
  std::lock_guard lock(g_tools_mutex);
  g_tools.ffmpeg = std::move(ffmpeg);
  g_tools.ffprobe = std::move(ffprobe);
  g_tools.fpcalc = std::move(fpcalc);
  // Marks the given paths as resolved, so the getters do not search and overwrite them.
  g_tools_resolved = true;
}

const std::string& FFMPEG_BIN() {
  initialize_tool_paths(nullptr);
  return g_tools.ffmpeg;
}
const std::string& FFPROBE_BIN() {
  initialize_tool_paths(nullptr);
  return g_tools.ffprobe;
}
const std::string& FPCALC_BIN() {
  initialize_tool_paths(nullptr);
  return g_tools.fpcalc;
}

}  // namespace kestrix
