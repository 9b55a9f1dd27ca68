#pragma once
// The two ports of a lab batch: what it may do with the bridge window and what it borrows of the
// main window. The window library implements both over the real windows; tests implement them
// with fakes, so a whole batch runs headless.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/platform/event.hpp"

namespace kestrix::vault_bridge {

inline constexpr const char* ORGANISER_UNAVAILABLE_MESSAGE = "O organizador da janela principal não está disponível.";

// The form as it stood when Start was pressed: one snapshot for the whole batch.
struct BatchForm {
  std::string token;
  std::string password;
  std::string staging;
  std::string mode;
  bool av_scan = true;
  bool av_pause = false;
};

// What the batch worker does with the bridge window, from its own thread. Every change of the
// window is queued to the window's interface thread and dropped once the window is gone, so this
// object outlives the window.
class BridgeWorkerPort {
 public:
  virtual ~BridgeWorkerPort() = default;
  // A timestamped console line with a colour tag ("", "green", "yellow", "red", "bold").
  virtual void log(const std::string& msg, const std::string& tag = {}) = 0;
  // The progress bar's value (0 to 100).
  virtual void set_progress(int value) = 0;
  virtual void update_status(const std::string& text, const std::string& fg_color) = 0;
  // The error state: status pill "Erro no Lote" in the theme's danger colour, Start enabled,
  // Cancel disabled, an error box titled "Erro no Lote" with `message`.
  virtual void show_err(const std::string& message) = 0;
  // The window's flags: running, and the operator's cancel (written by the interface thread).
  virtual std::atomic<bool>& is_running() = 0;
  virtual std::atomic<bool>& cancel_requested() = 0;
  // The scan options' mirrors as they stand now.
  virtual bool av_scan() const = 0;
  virtual bool av_pause() const = 0;
  virtual void set_delivery_folder_path(const std::string& path) = 0;
  // Puts a yes/no question owned by the window to the operator on the interface thread and
  // returns at once; `answer` runs there once with the answer (false when the box fails or the
  // window is gone). False when the question cannot be handed over (then `answer` never runs).
  virtual bool ask_yes_no_later(const std::string& title, const std::string& text,
                                std::function<void(bool)> answer) = 0;
  // The completion: status pill "Batch Completed Successfully!" (translated) in the theme's
  // success colour, `notif_msg` in the client-message card (shown), Start enabled, Cancel
  // disabled, the information box. Nothing once the window is gone.
  virtual void show_completion(const std::string& notif_msg) = 0;
};

// What the start action does with the bridge window, on the interface thread, while the window
// exists.
class BridgeStartPort {
 public:
  virtual ~BridgeStartPort() = default;
  virtual BatchForm form() = 0;
  virtual const JsonValue& lab_cfg() const = 0;
  // The interface language of the window (texts through the translation table).
  virtual std::string lang() const = 0;
  // The passphrase proven on the lab key earlier in this window, if any.
  virtual std::optional<std::string> runtime_lab_key_passphrase() const = 0;
  virtual void set_runtime_lab_key_passphrase(const std::string& passphrase) = 0;
  // Boxes owned by the window.
  virtual void show_warning(const std::string& title, const std::string& text) = 0;
  virtual void show_error(const std::string& title, const std::string& text) = 0;
  virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
  // A modal prompt with a masked entry; nullopt when cancelled.
  virtual std::optional<std::string> ask_masked(const std::string& title, const std::string& text) = 0;
  // The window's look while a batch runs: Start disabled, Cancel enabled, the client-message card
  // removed, the progress bar at `progress`, the status pill "Running Automated Pipeline..." in
  // the theme's warning colour.
  virtual void enter_running_state(int progress) = 0;
  // The window's side of the batch, handed to the worker.
  virtual std::shared_ptr<BridgeWorkerPort> worker_port() = 0;
};

// One organiser run of a batch: the settings the main window's snapshot is adjusted to.
struct OrganiserRun {
  std::string profile;  // "photos", "movies" or "music"
  long long struct_idx = 0;
  bool run_p2 = false;  // the document pass
  bool run_p3 = false;  // travels in the snapshot only: no similarity pass follows in a batch
  bool include_photos = false;
  bool include_videos = false;
  std::string source_dir;  // 02_decrypted_plain
  std::string dst_root;    // 03_organized_output
  std::string coll_suffix;  // "media", "cinema", "audio"
};

// What a launched run gives back: the snapshot's collection suffix and the document pass over
// that snapshot (callable on the batch thread).
struct OrganiserLaunch {
  std::string coll_suffix;
  std::function<void(const std::string& collection_folder, const std::string& dst_root)> run_documents;
};

// What a batch borrows of the main window. Any thread unless said otherwise.
class MainWindowPort {
 public:
  using seconds = std::chrono::duration<double>;
  virtual ~MainWindowPort() = default;

  // Runs `fn` on the main window's interface thread; false when it cannot be handed over (the
  // main window is gone, closing, or its loop no longer runs).
  virtual bool post(std::function<void()> fn) = 0;
  // The main window's run events; null when it has none.
  virtual platform::Event* cancel_event() = 0;
  virtual platform::Event* pause_event() = 0;
  // The main window's worker thread (`_active_worker_thread`): alive, and a bounded wait for its
  // end (true when it has ended or there is none).
  virtual bool worker_alive() = 0;
  virtual bool wait_worker(seconds timeout) = 0;
  // True when the main window holds a worker thread at all (running or ended).
  virtual bool has_worker() { return worker_alive(); }
  // On the main window's interface thread: takes a snapshot of its settings, adjusts it to `run`,
  // clears its cancel event, sets its pause event and starts the organiser's first phase on its
  // worker thread, which calls `done` (on that thread) only when the phase ends normally. Throws
  // what fails. The default has no organiser.
  virtual OrganiserLaunch launch_organiser(const OrganiserRun& run, std::function<void()> done) {
    (void)run;
    (void)done;
    throw std::runtime_error(ORGANISER_UNAVAILABLE_MESSAGE);
  }
  // The incomplete-session checkpoint: its bytes (nullopt when there is none), its deletion
  // (`_clear_incomplete_session`) and putting bytes back.
  virtual std::optional<std::string> read_checkpoint() = 0;
  virtual void clear_incomplete_session() = 0;
  virtual void write_checkpoint(const std::string& bytes) = 0;
  // On the main window's interface thread: not processing; while the window exists, run buttons
  // enabled and the status "Ready to operate.".
  virtual void restore_main_app_state() = 0;
  // From the batch thread when the interface thread cannot be reached.
  virtual void set_is_processing(bool value) = 0;
  // One batch per process: two batches would share the main window's organiser and its events.
  virtual bool try_claim_batch() = 0;
  virtual void release_batch() = 0;
  virtual bool batch_claimed() const = 0;
  // Starts the batch worker as a registered thread of the application. `on_stop` runs when the
  // application asks its threads to stop (its close), before it joins them. False when no thread
  // can be started (the application is closing).
  virtual bool start_batch_thread(std::function<void()> body, std::function<void()> on_stop) = 0;
};

}  // namespace kestrix::vault_bridge
