/*
 * Edits the source folder list and the destination for the window's controls, and checks both
 * before a run. A change goes into *env.source_dirs first, and refresh_source_listbox then redraws
 * the listbox from it, so row numbers match list positions; removal relies on that. The add,
 * remove and browse operations save the settings after a change, while validate_dirs does not.
 */
#include "kestrix/app_main_mixins/ui_layout/controllers/folder_controller.hpp"

#include <filesystem>
#include <system_error>

#include "kestrix/app_main_mixins/ui_layout/controllers/source_folders.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix::controllers {

namespace {

// `env.is_dir` replaces the disk test when it is set. Otherwise an error reads as "no folder",
// since this overload returns false instead of throwing.
bool folder_exists(const ControllerEnv& env, const std::string& path) {
  if (env.is_dir) return env.is_dir(path);
  std::error_code ec;
  return std::filesystem::is_directory(win_extended_path(path), ec);
}

// Accepts anything found at the path, not only a folder.
bool path_exists(const ControllerEnv& env, const std::string& path) {
  if (env.exists) return env.exists(path);
  std::error_code ec;
  return std::filesystem::exists(win_extended_path(path), ec);
}

void show_warning(const ControllerEnv& env, std::string_view text_key) {
  if (env.dialogs) env.dialogs->show_warning(env.root, env.text("msg_warning"), env.text(text_key));
}

void show_error(const ControllerEnv& env, std::string_view text_key) {
  if (env.dialogs) env.dialogs->show_error(env.root, env.text("msg_error"), env.text(text_key));
}

}  // namespace

void refresh_source_listbox(ControllerEnv& env) {
  const std::string list = env.path_of("list_src");
  if (list.empty() || env.source_dirs == nullptr) return;
  // Deleting the rows also drops the selection, so another removal needs a new one.
  env.tk(list, "delete", 0, "end");
  for (const std::string& dir : *env.source_dirs) env.tk(list, "insert", "end", dir);
}

void add_source_folder(ControllerEnv& env) {
  if (env.processing() || env.source_dirs == nullptr) return;
  std::vector<std::string>& dirs = *env.source_dirs;
  if (static_cast<int>(dirs.size()) >= SOURCE_FOLDER_LIMIT) {
    show_warning(env, MSG_MAX_FOLDERS);
    return;
  }
  const std::string home = env.home_folder ? env.home_folder() : platform::home_folder();
  const std::string initial = source_chooser_initial_dir(dirs, home);
  const std::string chosen =
      env.dialogs ? env.dialogs->choose_directory(env.root, env.text("src_lbl"), initial) : std::string();
  if (chosen.empty() || !folder_exists(env, chosen)) return;

  SourceDedupResult result = add_source_folder_to_list(dirs, chosen);
  // What the list rules keep becomes the whole list. `dirs` refers to the environment's own list,
  // so the redraw below already sees it.
  dirs = std::move(result.kept);
  refresh_source_listbox(env);
  for (const auto& [path, reason] : result.skipped) env.log(source_skipped_log_line(path, reason));
  env.save();
}

void remove_source_folder(ControllerEnv& env) {
  if (env.processing() || env.source_dirs == nullptr) return;
  const std::string list = env.path_of("list_src");
  if (list.empty()) return;
  const std::vector<tk::Obj> selection = env.tk(list, "curselection").as_list();
  if (selection.empty()) return;
  // Only the first selected row is removed.
  const long long index = selection.front().as_int();
  std::vector<std::string>& dirs = *env.source_dirs;
  if (index < 0 || index >= static_cast<long long>(dirs.size())) return;
  // A copy, because the log line needs the path after the erase.
  const std::string removed = dirs[static_cast<std::size_t>(index)];
  dirs.erase(dirs.begin() + index);
  refresh_source_listbox(env);
  env.log(source_removed_log_line(removed));
  env.save();
}

void browse_dst(ControllerEnv& env) {
  const std::string chosen =
      env.dialogs ? env.dialogs->choose_directory(env.root, env.text("dst_lbl"), "") : std::string();
  if (chosen.empty()) return;
  env.set_text("var_dst", chosen);
  env.save();
}

bool validate_dirs(ControllerEnv& env, bool require_src) {
  // Sources that are not found stay in the list and are only kept from the check: with three
  // listed and one on an unplugged drive, the check gets two and the listbox still shows three.
  std::vector<std::string> existing;
  if (env.source_dirs != nullptr) {
    *env.source_dirs = deduplicate_source_paths(*env.source_dirs, SOURCE_FOLDER_LIMIT).kept;
    refresh_source_listbox(env);
    for (const std::string& dir : *env.source_dirs) {
      if (path_exists(env, dir)) existing.push_back(dir);
    }
  }
  // The answer is the key of an error text, empty when there is no problem.
  const std::string_view problem = check_sources_and_destination(existing, env.get_text("var_dst"), require_src);
  if (problem.empty()) return true;
  show_error(env, problem);
  return false;
}

}  // namespace kestrix::controllers
