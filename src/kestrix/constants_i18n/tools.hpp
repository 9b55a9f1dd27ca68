#pragma once
// Where the external media tools (ffmpeg, ffprobe, fpcalc) are, and the creation-flag rule that
// every child process of the program follows.
//
// Each tool is looked for first beside the program; only when it is not there is it looked up on
// the absolute entries of PATH, with a warning line on standard error. The paths are resolved
// once at start-up (initialize_tool_paths, called by initialize_constants) and never change: a
// tool placed later is seen after a restart. Child processes themselves are started through
// platform/spawn.hpp, which applies the quiet, below-normal-priority start to each of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/platform/spawn.hpp"

namespace kestrix {

// Process-creation flags as the rest of the program names them. Only the detached bit changes
// how a child starts here (see platform::SpawnOptions::detached); the others are kept so that
// flag values can be passed and checked as one rule.
inline constexpr std::int64_t BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
inline constexpr std::int64_t CREATE_NO_WINDOW = 0x08000000;
inline constexpr std::int64_t SUBPROCESS_FLAGS = CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS;
inline constexpr std::int64_t DETACHED_PROCESS_FLAG = 0x8;

// The creation-flag rule: no flags give SUBPROCESS_FLAGS; flags with the detached bit pass
// unchanged; any other flags are combined with SUBPROCESS_FLAGS.
constexpr std::int64_t silent_creation_flags(std::optional<std::int64_t> caller_flags) {
  if (!caller_flags) return SUBPROCESS_FLAGS;
  if ((*caller_flags & DETACHED_PROCESS_FLAG) != 0) return *caller_flags;
  return *caller_flags | SUBPROCESS_FLAGS;
}

// Spawn options for a start with the given creation flags: a detached start exactly when the
// effective flags carry the detached bit, otherwise the quiet below-normal-priority start.
platform::SpawnOptions spawn_options_for_flags(std::optional<std::int64_t> caller_flags);

// Everything the tool lookup reads from the running process, so that it can be tested.
struct ToolSearchContext {
  std::string executable_path;  // path of the running executable; empty when unknown
  std::string start_path;       // the first command-line argument; empty when there is none
  std::string cwd;              // current working folder (absolute)
  std::string path_env;         // value of PATH; empty when unset

  static ToolSearchContext of_process(const char* argv0);
};

// Folders in which the program's own copy of a tool is looked for, in order: the folder of the
// running executable (which is also the folder of the program's own files), then the folder of
// the start path made absolute. The start path counts only when it names a folder (contains a
// '/'): a bare name was found on PATH, and the current folder is never a tool folder.
std::vector<std::string> tool_candidate_folders(const ToolSearchContext& ctx);

// The first candidate folder joined with `rel_path` that exists (file or folder), else
// `rel_path` joined to the first candidate folder (`rel_path` alone when there is none).
std::string _resolve_bundled_bin(std::string_view rel_path, const ToolSearchContext& ctx);

// The tool found on the absolute PATH entries (platform::find_executable_on_path), or nullopt.
std::optional<std::string> _safe_which(std::string_view tool_name, const ToolSearchContext& ctx);

// The tool's path, never empty: the bundled copy silently; else the PATH copy with the line
// "[TOOL PATH WARNING] Bundled '<bundled_name>' missing; falling back to PATH '<path>'." on
// standard error; else the bundled candidate (which does not exist) without a message.
std::string _resolve_tool_bin(std::string_view bundled_name, std::string_view which_name,
                              const ToolSearchContext& ctx);

// Resolves FFMPEG_BIN, FFPROBE_BIN and FPCALC_BIN, in that order, once per process.
void initialize_tool_paths(const char* argv0);

// Test seam: forgets the resolution, so that the next initialize_tool_paths (or the next use of
// a tool path) resolves the three tools again from the process as it is then. References taken
// earlier stay valid and see the new paths.
void _reset_tool_paths();

// Test seam: the three tool paths as given, in place of the resolution, until the next
// _reset_tool_paths() (tests hold it in a scoped object that resets on exit).
void _override_tool_paths(std::string ffmpeg, std::string ffprobe, std::string fpcalc);

// Program paths of the tools (plain absolute form). Resolved on first use if
// initialize_tool_paths has not run yet.
const std::string& FFMPEG_BIN();
const std::string& FFPROBE_BIN();
const std::string& FPCALC_BIN();

}  // namespace kestrix
