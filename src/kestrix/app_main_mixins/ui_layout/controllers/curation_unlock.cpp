/*
 * Maps curation keys to views and folders, searches those folders for a first file, and runs such
 * searches on background threads. The low-quality and per-view checks each build a folder list and
 * pass it to the same walk, which polls a stop flag and answers false when stopped.
 * LowResProbeRunner gives its threads that flag through a shared state and passes a result on only
 * while the gate is open.
 */
#include "kestrix/app_main_mixins/ui_layout/controllers/curation_unlock.hpp"

#include <filesystem>
#include <system_error>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/links.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix {

namespace fs = std::filesystem;

// The match is exact: "docs" finds the entry whose canonical key is "phase2", "Docs" finds
// nothing. The pointer refers to the constant table, so it stays valid and is not the caller's to
// free.
const CurationKey* curation_key(std::string_view which) {
  for (const CurationKey& key : CURATION_KEYS) {
    if (key.accepted == which) return &key;
  }
  return nullptr;
}

std::vector<std::string> lowres_probe_folders(const std::string& dst_root) {
  const std::string quarantine = join_path(dst_root, QUARANTINE_ROOT_NAME);
  return {join_path(quarantine, Q_LOW_RESOLUTION_OR_NO_EXIF), join_path(quarantine, Q_HYGIENE_WITH_FACES),
          join_path(dst_root, MESSENGERS_ROOT_NAME)};
}

namespace {

// Relaxed order is enough because the flag publishes no other data; `closed` is read under the
// gate.
bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(std::memory_order_relaxed); }

// Walks `root` top-down without entering links; true at the first non-folder entry.
bool holds_a_file(const std::string& root, const std::atomic<bool>* stop) {
  std::vector<std::string> pending{root};
  while (!pending.empty()) {
    if (stopped(stop)) return false;
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(win_extended_path(folder), ec);
    if (ec) continue;  // a folder that cannot be listed holds nothing we can show
    std::vector<std::string> subfolders;
    bool has_file = false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code kind_ec;
      // Built from the plain folder name, since the iterator's own path begins with the extended
      // form it was opened with.
      const std::string child = clean_display_path(join_path(folder, it->path().filename().string()));
      // An entry whose kind cannot be read gives false and so counts as a file, as does a dangling
      // link.
      if (it->is_directory(kind_ec)) {
        if (!is_folder_link(child)) subfolders.push_back(child);
      } else {
        has_file = true;
      }
    }
    if (has_file) return true;
    // Visit the subfolders in listing order (the stack takes them from the back).
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
  return false;
}

bool folders_hold_a_file(const std::vector<std::string>& folders, const std::atomic<bool>* stop) {
  for (const std::string& folder : folders) {
    if (stopped(stop)) return false;
    std::error_code ec;
    if (!fs::exists(win_extended_path(folder), ec)) continue;
    if (is_folder_link(folder)) continue;
    if (holds_a_file(folder, stop)) return true;
  }
  return false;
}

}  // namespace

bool lowres_review_found(const std::string& dst_root, const std::atomic<bool>* stop) {
  return folders_hold_a_file(lowres_probe_folders(dst_root), stop);
}

std::vector<std::string> curation_view_folders(std::string_view canonical, const std::string& dst_root) {
  const std::string quarantine = join_path(dst_root, QUARANTINE_ROOT_NAME);
  if (canonical == CURATION_PHASE1) {
    return {join_path(quarantine, Q_PHASE1_HYGIENE), join_path(quarantine, Q_AUDIO_MESSAGES),
            join_path(quarantine, Q_SHORT_AUDIO)};
  }
  if (canonical == CURATION_LOW_RES) return lowres_probe_folders(dst_root);
  if (canonical == CURATION_PHASE2) return {join_path(dst_root, DOCUMENTS_ROOT_NAME)};
  // Only canonical keys are known here: "docs" gets no folders, and curation_view_has_files then
  // answers false without touching the disk.
  return {};
}

bool curation_view_has_files(std::string_view canonical, const std::string& dst_root,
                             const std::atomic<bool>* stop) {
  return folders_hold_a_file(curation_view_folders(canonical, dst_root), stop);
}

LowResProbeRunner::LowResProbeRunner(Probe probe) : probe_(std::move(probe)) {}

LowResProbeRunner::~LowResProbeRunner() { shut_down(); }

void LowResProbeRunner::shut_down() {
  {
    // Waits for a hand-off in progress, then sets both flags under the gate, so a thread that sees
    // `stop` later finds the gate closed. The gate must be released before wait_all: a thread may
    // need it to finish, and joining while holding it would deadlock.
    std::lock_guard gate(shared_->gate);
    shared_->closed = true;
    shared_->stop = true;
  }
  wait_all();
}

// The caller holds mutex_. Dropping ended threads at each start keeps the list from growing with
// every run.
void LowResProbeRunner::reap_finished_locked() {
  std::erase_if(threads_, [](const std::unique_ptr<platform::Thread>& t) {
    if (t->is_alive()) return false;
    t->join();
    return true;
  });
}

void LowResProbeRunner::start(const std::string& dst_root, std::function<void()> on_found, HandOff hand_off) {
  start_look(
      [dst_root, probe = probe_, on_found = std::move(on_found)](const std::atomic<bool>* stop) mutable {
        // `on_found` can be moved out because a look is called once.
        return probe(dst_root, stop) ? std::move(on_found) : std::function<void()>();
      },
      std::move(hand_off));
}

void LowResProbeRunner::start_look(Look look, HandOff hand_off) {
  std::lock_guard lock(mutex_);
  reap_finished_locked();
  // shut_down sets `stop` before wait_all takes mutex_, so a start that passes this test has its
  // thread in the list before the swap and is joined.
  if (shared_->stop) return;
  auto shared = shared_;
  threads_.push_back(std::make_unique<platform::Thread>(
      "LowResProbe", [shared, look = std::move(look), hand_off = std::move(hand_off)]() mutable {
        // Runs without the gate, so shut_down can raise `stop` during a long look.
        std::function<void()> step = look(&shared->stop);
        if (!step) return;
        std::lock_guard gate(shared->gate);
        if (!shared->closed) hand_off(std::move(step));
      }));
}

void LowResProbeRunner::wait_all() {
  std::vector<std::unique_ptr<platform::Thread>> threads;
  {
    // The list is swapped out so that the joins run without mutex_ held.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t->join();
}

}  // namespace kestrix
