/*
 * Turns a folder into a flat list of file paths by running the platform walker with two callbacks
 * that share the output list and a failure flag. One callback prunes sub-folders and gathers
 * files, the other decides whether an error ends the walk. The walker sees the extended form of
 * the top, while the paths handed back are rebuilt on the plain one.
 */
#include "kestrix/curation/document_pass/collection_walk.hpp"

#include <algorithm>
#include <cerrno>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::curation {

bool folder_cannot_be_listed(std::error_code error) {
  // An errno number has its usual meaning only in these two categories, so an error of another
  // category counts as a real failure whatever its value.
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
  switch (error.value()) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
      return true;
    default:
      return false;
  }
}

std::vector<std::string> list_collection_files(const std::string& collection_folder,
                                               const CollectionListOptions& options) {
  std::vector<std::string> out;
  std::string plain_top = clean_display_path(collection_folder);
  while (plain_top.size() > 1 && plain_top.back() == '/') plain_top.pop_back();
  const std::string top = win_extended_path(plain_top);
  if (top.empty()) return out;

  bool walk_failed = false;
  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    if (walk_failed) return platform::WalkAction::stop;
    // With a top of /a/b and a walked folder /a/b/c, rel is "/c"; at the top itself it is empty.
    const std::string rel = folder.path().size() > top.size() ? folder.path().substr(top.size()) : std::string();
    const std::string plain_dir = plain_top == "/" && !rel.empty() ? rel : plain_top + rel;
    auto& subs = folder.subfolders();
    subs.erase(std::remove_if(subs.begin(), subs.end(),
                              [&](const platform::DirEntry& e) {
                                return e.is_link || options.skipped_folder_names.count(unicode_lower(e.name)) != 0;
                              }),
               subs.end());
    for (const platform::DirEntry& f : folder.files()) {
      if (options.keep_file && !options.keep_file(f.name)) continue;
      out.push_back(join_path(plain_dir, f.name));
    }
    return platform::WalkAction::proceed;
  };
  visitor.on_error = [&](const std::string&, std::error_code error) {
    if (!options.on_walk_error || walk_failed || folder_cannot_be_listed(error)) return;
    // Makes the next folder callback stop the walk, and keeps the error callback from being told
    // twice.
    walk_failed = true;
    options.on_walk_error(error);
  };
  platform::WalkOptions walk_options;
  walk_options.sorted = true;
  walk_options.before_list = options.before_list;
  platform::walk_directory(top, visitor, walk_options);
  return out;
}

}  // namespace kestrix::curation
