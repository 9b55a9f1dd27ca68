#pragma once
// The duplicate finder window's source list as a model: the folders in priority order, the
// folders locked as read-only references (by lock key, so a lock moves with its folder), the
// operations behind the card's buttons and the text of each list line. The window only redraws
// its list box from lines() and keeps the selection the operations return.
//
// Paths are stored absolute and lexically normal. Two folders are the same, and a lock key is
// formed, by the path style's comparison key: on POSIX (the program) the normal path with its
// letter case; the Windows rule (lower case, backslashes) is kept as the same function with the
// Windows style.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::dedup {

class DedupSourceList {
 public:
  explicit DedupSourceList(PathStyle style = NATIVE_PATH_STYLE);
  DedupSourceList(PathStyle style, CurrentDirs cwd);

  // The stored form of a chosen folder: absolute and normal.
  std::string normalised(std::string_view chosen) const;
  // The lock key (and sameness key) of a folder.
  std::string lock_key(std::string_view path) const;

  // Appends the chosen folder (lowest priority). False, and nothing changes, for an empty
  // answer or a folder already listed. No line is selected afterwards.
  bool add(std::string_view chosen);
  // Each takes the selected line and returns the line selected afterwards.
  std::optional<std::size_t> toggle_lock(std::optional<std::size_t> selected);
  std::optional<std::size_t> move(std::optional<std::size_t> selected, int delta);
  std::optional<std::size_t> remove(std::optional<std::size_t> selected);

  // "1. <path> [MESTRE #1]", "2. <path> [Prioridade #2]", "<n>. <path> [🔒 REFERÊNCIA — SOMENTE LEITURA]".
  std::vector<std::string> lines() const;

  const std::vector<std::string>& source_dirs() const { return source_dirs_; }
  const std::set<std::string>& locked_refs() const { return locked_refs_; }

 private:
  PathStyle style_;
  CurrentDirs cwd_;
  std::vector<std::string> source_dirs_;
  std::set<std::string> locked_refs_;
};

}  // namespace kestrix::dedup
