/*
 * Keeps an ordered vector of folders and a separate set of locks, joined to it by comparison key.
 * A chosen path is normalised once on entry, and its key is worked out again whenever folders are
 * compared, locked or listed. Because a lock hangs on the key and not on the position, reordering
 * touches the vector alone, while removal clears both.
 */
#include "kestrix/dedup_tool/dedup_window/dedup_source_list.hpp"

#include <algorithm>

#include "kestrix/dedup_tool/engine/dedup_paths.hpp"

namespace kestrix::dedup {

DedupSourceList::DedupSourceList(PathStyle style) : DedupSourceList(style, process_current_dirs()) {}

DedupSourceList::DedupSourceList(PathStyle style, CurrentDirs cwd) : style_(style), cwd_(std::move(cwd)) {}

std::string DedupSourceList::normalised(std::string_view chosen) const {
  return full_path(clean_display_path(chosen, style_), style_, cwd_);
}

std::string DedupSourceList::lock_key(std::string_view path) const { return dedup_path_key(path, style_, cwd_); }

bool DedupSourceList::add(std::string_view chosen) {
  if (chosen.empty()) return false;
  const std::string path = normalised(chosen);
  const std::string key = lock_key(path);
  for (const std::string& s : source_dirs_) {
    if (lock_key(s) == key) return false;
  }
  source_dirs_.push_back(path);
  return true;
}

std::optional<std::size_t> DedupSourceList::toggle_lock(std::optional<std::size_t> selected) {
  if (!selected || *selected >= source_dirs_.size()) return selected;
  const std::string key = lock_key(source_dirs_[*selected]);
  // erase() returns how many keys went, so 0 means the folder was unlocked and its key is put in.
  if (!locked_refs_.erase(key)) locked_refs_.insert(key);
  return selected;
}

std::optional<std::size_t> DedupSourceList::move(std::optional<std::size_t> selected, int delta) {
  if (!selected || *selected >= source_dirs_.size()) return selected;
  // Signed arithmetic: row 0 moved by -1 gives -1 and is refused, instead of wrapping to a huge
  // index.
  const long long j = static_cast<long long>(*selected) + delta;
  if (j < 0 || j >= static_cast<long long>(source_dirs_.size())) return selected;
  std::swap(source_dirs_[*selected], source_dirs_[static_cast<std::size_t>(j)]);
  return static_cast<std::size_t>(j);
}

std::optional<std::size_t> DedupSourceList::remove(std::optional<std::size_t> selected) {
  if (!selected || *selected >= source_dirs_.size()) return selected;
  // The key is formed while the path is still listed; a lock left behind would return with the
  // folder if it were added again.
  locked_refs_.erase(lock_key(source_dirs_[*selected]));
  source_dirs_.erase(source_dirs_.begin() + static_cast<std::ptrdiff_t>(*selected));
  return std::nullopt;
}

std::vector<std::string> DedupSourceList::lines() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < source_dirs_.size(); ++i) {
    const std::size_t n = i + 1;
    std::string marker;
    // A lock outranks position: a locked first folder shows the lock text, not the master text.
    if (locked_refs_.contains(lock_key(source_dirs_[i]))) {
      marker = " [\U0001F512 REFER\u00caNCIA \u2014 SOMENTE LEITURA]";
    } else if (n == 1) {
      marker = " [MESTRE #1]";
    } else {
      marker = " [Prioridade #" + std::to_string(n) + "]";
    }
    out.push_back(std::to_string(n) + ". " + source_dirs_[i] + marker);
  }
  return out;
}

}  // namespace kestrix::dedup
