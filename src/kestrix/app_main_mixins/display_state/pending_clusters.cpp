// Saving, clearing and restoring the clusters that wait for review.

#include "kestrix/app_state/pending_clusters_cache.hpp"

#include <filesystem>
#include <system_error>

#include "kestrix/app_main_mixins/display_state/display_state_mixin.hpp"
#include "kestrix/app_state/settings_record.hpp"
#include "kestrix/app_state/app_state_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

// --------------------------------------------------------------------------- host operations

void DisplayStateMixin::_save_pending_clusters_cache(const std::vector<SimilarityCluster>& clusters,
                                                     const std::string& dst_root, const std::string& profile) {
  // A non-empty profile from the caller wins; an empty one is filled from the window or the
  // mirror, and an unbound variable also falls back to the mirror.
  std::string prof = profile;
  if (prof.empty()) {
    // On a worker the profile comes from the mirror: the window's variable is not read there.
    prof = interp().on_interface_thread() && var_profile.bound() ? var_profile.get() : settings_mirror.get().profile;
  }
  save_pending_clusters(clusters_cache_path, clusters, dst_root, prof, local_isoformat_now());
}

void DisplayStateMixin::_clear_pending_clusters_cache() {
  {
    // The lock covers the list in memory and is released before the file is removed, so slow disk
    // work never holds up a thread that wants the list.
    std::lock_guard lock(_pending_clusters_lock);
    pending_similarity_clusters.clear();
  }
  // A failed removal is reported on stderr and not thrown: the list in memory is empty already,
  // but a file left behind can be offered to a later restore.
  if (const auto error = app_state::remove_pending_clusters_file(clusters_cache_path)) {
    write_stderr_line(std::string("[CLUSTERS CACHE REMOVE WARNING] Cannot remove cache: ") + *error);
  }
}

void DisplayStateMixin::_restore_pending_clusters_if_available() {
  const std::string current(trim_ascii(var_dst.bound() ? var_dst.get() : std::string()));
  std::optional<std::vector<SimilarityCluster>> loaded =
      load_pending_clusters(clusters_cache_path, current, [](const std::string& p) {
        // With an error code `exists` does not throw: a path that cannot be checked counts as
        // absent.
        std::error_code e;
        return std::filesystem::exists(win_extended_path(p), e);
      });
  // No value leaves memory and file as they are, while a loaded but empty list clears both.
  if (!loaded) return;
  std::vector<SimilarityCluster>& restored = *loaded;
  if (restored.empty()) {
    _clear_pending_clusters_cache();
    return;
  }
  const std::size_t count = restored.size();
  {
    std::vector<std::shared_ptr<SimilarityCluster>> pending;
    pending.reserve(count);
    // The shared clusters are built before the lock is taken, which then covers just the
    // replacement below.
    for (auto& c : restored) pending.push_back(std::make_shared<SimilarityCluster>(std::move(c)));
    std::lock_guard lock(_pending_clusters_lock);
    // The loaded list replaces the old one and is not added to it: 3 clusters in memory and 5
    // loaded leave 5.
    pending_similarity_clusters = std::move(pending);
  }
  _enable_curation_button("phase3");
  append_log(restored_clusters_log_line(count));
}

}  // namespace kestrix
