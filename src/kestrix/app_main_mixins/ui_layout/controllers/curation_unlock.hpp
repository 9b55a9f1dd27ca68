#pragma once
// Which curation view each finished phase unlocks, and the background look into the destination
// that decides whether the low-quality view has anything to show.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/platform/thread.hpp"

namespace kestrix {

inline constexpr std::string_view CURATION_PHASE1 = "phase1";
inline constexpr std::string_view CURATION_LOW_RES = "low_res";
inline constexpr std::string_view CURATION_PHASE2 = "phase2";
inline constexpr std::string_view CURATION_PHASE3 = "phase3";

struct CurationKey {
  std::string_view accepted;   // a key the unlock takes
  std::string_view canonical;  // the key recorded among the unlocked views
  std::string_view button;     // the attribute name of its button
};

inline constexpr std::array<CurationKey, 7> CURATION_KEYS = {{
    {"phase1", CURATION_PHASE1, "btn_curate_p1"},
    {"hygiene", CURATION_PHASE1, "btn_curate_p1"},
    {"low_res", CURATION_LOW_RES, "btn_curate_lowres"},
    {"phase2", CURATION_PHASE2, "btn_curate_p2"},
    {"docs", CURATION_PHASE2, "btn_curate_p2"},
    {"phase3", CURATION_PHASE3, "btn_curate_p3"},
    {"similars", CURATION_PHASE3, "btn_curate_p3"},
}};

// The four curation buttons, in the order the reset locks them.
inline constexpr std::array<std::string_view, 4> CURATION_BUTTONS = {"btn_curate_p1", "btn_curate_lowres",
                                                                     "btn_curate_p2", "btn_curate_p3"};

// The entry of an accepted key; nullptr for any other text.
const CurationKey* curation_key(std::string_view which);

// The folders under the destination in which the low-quality view finds its items, in the order
// they are looked at: the two quarantine buckets and the messengers folder.
std::vector<std::string> lowres_probe_folders(const std::string& dst_root);

// True when one of the probe folders holds a file at any depth, not counting anything below a
// symbolic link or mount point (a probe folder that is itself a link counts as empty). A folder
// that cannot be listed is passed over. Stops at the first file found, or as soon as `stop` is
// set.
bool lowres_review_found(const std::string& dst_root, const std::atomic<bool>* stop = nullptr);

// The folders under the destination whose files the view of the curation key `canonical` (phase1,
// low_res or phase2) shows: Phase 1's hygiene buckets ("Phase1_Hygiene", "Audio_Messages",
// "Short_Audio"), the low-quality probe folders, "Kestrix Documents". Empty for another key.
std::vector<std::string> curation_view_folders(std::string_view canonical, const std::string& dst_root);

// True when one of the view's folders holds a file, by the rules of lowres_review_found.
bool curation_view_has_files(std::string_view canonical, const std::string& dst_root,
                             const std::atomic<bool>* stop = nullptr);

// Runs low-quality probes on threads of their own and hands each positive result to the interface
// thread. The object owns its threads: destroying it asks running probes to stop and waits for
// them, so no probe outlives the window that started it.
class LowResProbeRunner {
 public:
  using Probe = std::function<bool(const std::string& dst_root, const std::atomic<bool>* stop)>;
  using HandOff = std::function<void(std::function<void()>)>;

  explicit LowResProbeRunner(Probe probe = lowres_review_found);
  ~LowResProbeRunner();
  LowResProbeRunner(const LowResProbeRunner&) = delete;
  LowResProbeRunner& operator=(const LowResProbeRunner&) = delete;

  // Starts one probe of `dst_root` and returns at once. When it finds something, `on_found` is
  // handed to `hand_off` (the interface thread's queue) from the probe's thread; otherwise the
  // probe ends without effect.
  void start(const std::string& dst_root, std::function<void()> on_found, HandOff hand_off);
  // Runs `look` on a thread of its own and hands what it returns, when it returns a step, to
  // `hand_off`, under the same rules as a probe.
  using Look = std::function<std::function<void()>(const std::atomic<bool>* stop)>;
  void start_look(Look look, HandOff hand_off);
  // Waits for every probe started so far.
  void wait_all();
  // Asks running probes to stop, waits for them, and hands nothing over from now on: once it
  // returns, no probe touches its hand-off again. Later starts do nothing.
  void shut_down();

 private:
  // What the probe threads share with the runner: the stop request, and the gate through which
  // a result is handed over (closed by shut_down, which waits for a hand-off in progress).
  struct Shared {
    std::atomic<bool> stop{false};
    std::mutex gate;
    bool closed = false;
  };
  void reap_finished_locked();
  Probe probe_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::mutex mutex_;
  std::vector<std::unique_ptr<platform::Thread>> threads_;
};

}  // namespace kestrix
