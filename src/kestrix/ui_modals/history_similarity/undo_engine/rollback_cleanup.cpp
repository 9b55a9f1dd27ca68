/*
 * Tidies up folders after files were taken out of them. One entry point removes empty folders
 * bottom-up, ending with the given folder itself. The other climbs from candidate folders to
 * collection folders and, where no real file is left below, deletes the reports lying there and
 * then the folder if nothing remains. Both read folders through one listing helper that throws the
 * errno value on failure, and both change the disk through file_system_ops(). A failure that
 * reaches their outer handlers becomes a warning on stderr, not an exception for the caller.
 */
#include "kestrix/ui_modals/history_similarity/undo_engine/rollback_cleanup.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "kestrix/catalog_reports/catalog/catalog_locator.hpp"
#include "kestrix/catalog_reports/catalog/catalog_paths.hpp"
#include "kestrix/constants_i18n/text_case.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/file_system_ops.hpp"
#include "kestrix/io_atomic/links.hpp"
#include "kestrix/io_atomic/paths.hpp"
#include "kestrix/platform/file_info.hpp"
#include "kestrix/ui_modals/history_similarity/undo_engine/undo_paths.hpp"

namespace kestrix::undo {

namespace {

// A file-system failure of the clean-up, with the system's reason as its text.
struct FsFailure {
  int err;
};

// A link to a folder is filed under `files`, so it keeps its parent from counting as empty and is
// not walked into.
struct Listing {
  std::vector<std::string> dirs;   // names of subfolders (not links)
  std::vector<std::string> files;  // names of everything else
};

// The entries of the folder `w_dir`; throws FsFailure when it cannot be listed.
Listing list_folder(const std::string& w_dir) {
  Listing out;
  DIR* dir = ::opendir(w_dir.c_str());
  if (dir == nullptr) throw FsFailure{errno};
  errno = 0;
  while (dirent* ent = ::readdir(dir)) {
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    platform::EntryStatus st;
    // An entry whose status cannot be read goes to `files`, so it is not descended into.
    const bool is_dir = !platform::lstat_entry(join_path(w_dir, name), st) && st.is_directory && !st.is_symlink;
    (is_dir ? out.dirs : out.files).push_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) throw FsFailure{err};
  // Sorting makes the order of visits and deletions independent of the order in which readdir
  // returns entries.
  std::sort(out.dirs.begin(), out.dirs.end());
  std::sort(out.files.begin(), out.files.end());
  return out;
}

// Throws FsFailure when the folder cannot be listed, so callers never mistake an unreadable folder
// for an empty one.
bool folder_is_empty(const std::string& w_dir) {
  const Listing l = list_folder(w_dir);
  return l.dirs.empty() && l.files.empty();
}

// A folder the walk never enters: a symbolic link, or another file system mounted on it.
bool is_link_or_mount(const std::string& plain) { return is_reparse_or_symlink_dir(plain); }

// Bottom-up walk: `visit(folder, subfolder names)` runs for every folder after all of its
// subfolders, the starting folder last. Links and mount points are not entered; a folder that
// cannot be listed is passed over.
void walk_bottom_up(const std::string& top, const std::function<void(const std::string&, const std::vector<std::string>&)>& visit) {
  // `next` counts the subfolders already handed out; the frame is finished once it reaches the
  // size of `subdirs`.
  struct Frame {
    std::string path;
    std::vector<std::string> subdirs;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // A folder that cannot be listed gets no frame and so no visit, though its name still stands in
  // its parent's `subdirs`.
  auto push = [&](const std::string& path) {
    try {
      stack.push_back({path, list_folder(path).dirs, 0});
    } catch (const FsFailure&) {
    }
  };
  push(top);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.subdirs.size()) {
      // The child path is built before push() because growing the stack may move the frames and
      // leave `frame` dangling; nothing may use it after that call.
      const std::string child = join_path(frame.path, frame.subdirs[frame.next++]);
      if (!is_link_or_mount(child)) push(child);
      continue;
    }
    // Moved out before the pop, since the visit still needs the path and names. With top holding a
    // and b, and a holding c, the visits run c, a, b, top.
    Frame done = std::move(frame);
    stack.pop_back();
    visit(done.path, done.subdirs);
  }
}

// Compared with lowered names, so an entry added here must be in lower case to match.
constexpr std::array<std::string_view, 7> REPORT_NAMES = {
    "collection_general_report.html", "kestrix_audit_trail.csv",    "kestrix_cinema_catalog.csv",
    "kestrix_cinema_catalog.html",    "kestrix_audio_catalog.csv",  "kestrix_audio_catalog.html",
    "kestrix_skipped_report.csv",
};

bool is_staging_leftover(std::string_view lower_name) { return lower_name.find(".staging_") != std::string_view::npos; }

// True when the collection folder's tree holds a file that is neither a report nor a staging
// leftover; an error while looking counts as content.
bool has_content(const std::string& w_collection) {
  // Explicit list of folders still to search. Folders alone never count: a tree of nothing but
  // empty subfolders yields false.
  std::vector<std::string> pending{w_collection};
  while (!pending.empty()) {
    const std::string folder = pending.back();
    pending.pop_back();
    Listing l;
    try {
      l = list_folder(folder);
    } catch (const FsFailure&) {
      continue;  // a folder that cannot be listed is passed over (the deletion step reports it)
    }
    for (const std::string& name : l.files) {
      const std::string lower = unicode_lower(name);
      if (!is_rollback_report_name(lower) && !is_staging_leftover(lower)) return true;
    }
    for (const std::string& name : l.dirs) pending.push_back(join_path(folder, name));
  }
  return false;
}

std::string own_name(const std::string& path) {
  const std::string normal = full_path(path, NATIVE_PATH_STYLE, process_current_dirs());
  return std::string(catalog::last_path_component(normal));
}

}  // namespace

// Exact comparison; the caller lowers the name first.
bool is_rollback_report_name(std::string_view lower_name) {
  return std::find(REPORT_NAMES.begin(), REPORT_NAMES.end(), lower_name) != REPORT_NAMES.end();
}

// Each visit removes the empty direct subfolders of the visited folder. As deeper folders come
// first, a chain collapses in one call: for top/a/b, visiting a removes b, visiting top removes a,
// and top itself goes last.
void _cleanup_empty_dirs_recursive(const std::string& target_dir) {
  const std::string w_top = win_extended_path(target_dir);
  if (w_top.empty() || !catalog::path_exists(w_top)) return;
  if (is_link_or_mount(target_dir)) return;
  try {
    walk_bottom_up(w_top, [](const std::string& w_folder, const std::vector<std::string>& subdirs) {
      const std::string plain = clean_display_path(w_folder);
      if (is_link_or_mount(plain)) return;
      for (const std::string& name : subdirs) {
        const std::string sub = join_path(plain, name);
        if (is_link_or_mount(sub)) continue;
        const std::string w_sub = win_extended_path(sub);
        // Caught per subfolder, so one that cannot be listed does not end the walk for its
        // siblings.
        try {
          if (folder_is_empty(w_sub)) file_system_ops().rmdir(w_sub);
        } catch (const FsFailure&) {
        }
      }
    });
    // No visit has the starting folder among its subfolders, so it needs this step of its own;
    // here a failing rmdir is reported through the handler below.
    if (catalog::path_exists(w_top) && folder_is_empty(w_top)) {
      if (int err = file_system_ops().rmdir(w_top)) throw FsFailure{err};
    }
  } catch (const FsFailure& f) {
    write_stderr_line("[ROLLBACK RMDIR WARNING] Could not clean '" + target_dir + "': " + std::strerror(f.err));
  }
}

void _purge_empty_collection_reports(const std::set<std::string>& candidate_dirs) {
  std::set<std::string> examined;
  for (const std::string& candidate : candidate_dirs) {
    std::string path = candidate;
    // The candidate itself is the first level, so at most REPORT_PURGE_CLIMB folders are looked at
    // per candidate.
    for (int level = 0; level < REPORT_PURGE_CLIMB; ++level) {
      if (path.empty()) break;
      if (is_collection_folder_name(own_name(path))) {
        const std::string key = folder_key(path);
        // Candidates often share ancestors; the key makes each collection folder be handled once
        // per call, even when its first handling failed.
        if (examined.insert(key).second) {
          const std::string w_path = win_extended_path(path);
          // Must be settled before the first unlink: a single real file anywhere in the tree keeps
          // the reports.
          if (catalog::path_exists(w_path) && !has_content(w_path)) {
            try {
              // The listing is complete before anything is deleted. Only reports directly in the
              // collection folder go; those in subfolders stay.
              for (const std::string& name : list_folder(w_path).files) {
                if (!is_rollback_report_name(unicode_lower(name))) continue;
                const std::string w_report = win_extended_path(join_path(path, name));
                if (int err = file_system_ops().unlink(w_report)) throw FsFailure{err};
              }
              // Staging leftovers and subfolders are not deleted here, so the folder stays while
              // one of them remains.
              if (folder_is_empty(w_path)) {
                if (int err = file_system_ops().rmdir(w_path)) throw FsFailure{err};
              }
            } catch (const FsFailure& f) {
              write_stderr_line("[ROLLBACK REPORT CLEANUP WARNING] '" + path + "': " + std::strerror(f.err));
            }
          }
        }
      }
      const std::string parent = catalog::parent_folder(path, NATIVE_PATH_STYLE);
      // A folder that is its own parent is the root, where the climb ends.
      if (parent == path) break;
      path = parent;
    }
  }
}

}  // namespace kestrix::undo
