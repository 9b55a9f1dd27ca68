#pragma once
// Fakes of the two ports of a lab batch, lab keys made with the openssl tool and small batch
// fixtures sealed with our own container writer.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/platform/event.hpp"
#include "kestrix/platform/spawn.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_context.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_ports.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {

namespace fs = std::filesystem;

struct ConsoleLine {
  std::string msg;
  std::string tag;
};

class FakeBridge final : public vault_bridge::BridgeWorkerPort {
 public:
  void log(const std::string& msg, const std::string& tag) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({msg, tag});
    if (on_log) on_log(msg);
  }
  void set_progress(int value) override {
    std::lock_guard<std::mutex> lock(mu_);
    progress_.push_back(value);
  }
  void update_status(const std::string& text, const std::string& fg) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(text + "|" + fg);
  }
  void show_err(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    errors_.push_back(message);
    lines_.push_back({"<show_err>", ""});
    start_enabled = true;
  }
  std::atomic<bool>& is_running() override { return running_; }
  std::atomic<bool>& cancel_requested() override { return cancel_; }
  bool av_scan() const override { return scan_on; }
  bool av_pause() const override { return pause_on; }
  void set_delivery_folder_path(const std::string& path) override { delivery_ = path; }
  bool ask_yes_no_later(const std::string& title, const std::string& text, std::function<void(bool)> answer) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      questions_.push_back(title + "|" + text);
    }
    if (!question) return false;
    return question(std::move(answer));
  }
  void show_completion(const std::string& notif_msg) override {
    std::lock_guard<std::mutex> lock(mu_);
    completions_.push_back(notif_msg);
    start_enabled = true;
  }
  std::vector<std::string> completions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return completions_;
  }
  std::string delivery_folder() const { return delivery_; }
  std::vector<std::string> questions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return questions_;
  }
  // How a question is handled; empty: it cannot be handed over.
  std::function<bool(std::function<void(bool)>)> question;
  bool scan_on = true;
  bool pause_on = false;

  std::vector<ConsoleLine> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const ConsoleLine& l : lines()) out.push_back(l.msg);
    return out;
  }
  std::vector<int> progress() const {
    std::lock_guard<std::mutex> lock(mu_);
    return progress_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard<std::mutex> lock(mu_);
    return errors_;
  }
  std::vector<std::string> statuses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  bool has_line(const std::string& needle) const {
    for (const ConsoleLine& l : lines()) {
      if (l.msg.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Index of the first line containing `needle`, -1 when none.
  int line_index(const std::string& needle) const {
    const auto all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].msg.find(needle) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  }

  std::atomic<bool> start_enabled{false};
  std::function<void(const std::string&)> on_log;

 private:
  mutable std::mutex mu_;
  std::vector<ConsoleLine> lines_;
  std::vector<int> progress_;
  std::vector<std::string> statuses_;
  std::vector<std::string> errors_;
  std::vector<std::string> questions_;
  std::vector<std::string> completions_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancel_{false};
  std::string delivery_;
};

// The main window: its worker thread (none, ends after a delay, or ends when released), its
// checkpoint in a real file, posts run at once on the calling thread (or are refused).
class FakeMain final : public vault_bridge::MainWindowPort {
 public:
  explicit FakeMain(fs::path checkpoint) : checkpoint_(std::move(checkpoint)) {}
  ~FakeMain() override {
    release_worker();
    if (worker_.joinable()) worker_.join();
    if (batch_.joinable()) batch_.join();
  }

  // A worker that ends after `delay` (0: at once) or, with `until_released`, when released.
  void start_worker(std::chrono::milliseconds delay, bool until_released = false) {
    alive_ = true;
    worker_ = std::thread([this, delay, until_released] {
      if (until_released) {
        release_.wait();
      } else {
        std::this_thread::sleep_for(delay);
      }
      on_worker_end();
    });
  }
  void release_worker() { release_.set(); }

  bool post(std::function<void()> fn) override {
    if (post_hook) return post_hook(std::move(fn));
    if (!post_ok) return false;
    fn();
    return true;
  }
  bool has_worker() override { return holds_worker.load() || alive_.load(); }
  vault_bridge::OrganiserLaunch launch_organiser(const vault_bridge::OrganiserRun& run, std::function<void()> done) override {
    if (!launch) return vault_bridge::MainWindowPort::launch_organiser(run, std::move(done));
    holds_worker = true;
    return launch(run, std::move(done));
  }
  // A worker that ends at once without any signal, as an organiser that failed.
  void worker_died() {
    holds_worker = true;
    alive_ = false;
  }
  std::function<bool(std::function<void()>)> post_hook;
  std::function<vault_bridge::OrganiserLaunch(const vault_bridge::OrganiserRun&, std::function<void()>)> launch;
  std::atomic<bool> holds_worker{false};
  platform::Event* cancel_event() override { return &cancel_ev; }
  platform::Event* pause_event() override { return &pause_ev; }
  bool worker_alive() override { return alive_.load(); }
  bool wait_worker(seconds timeout) override { return finished_.wait_for(timeout) || !alive_.load(); }
  std::optional<std::string> read_checkpoint() override {
    std::error_code ec;
    if (!fs::exists(checkpoint_, ec)) return std::nullopt;
    return read_file(checkpoint_);
  }
  void clear_incomplete_session() override {
    event("clear_checkpoint");
    std::error_code ec;
    fs::remove(checkpoint_, ec);
  }
  void write_checkpoint(const std::string& bytes) override {
    event("write_checkpoint");
    write_file(checkpoint_, bytes);
  }
  void restore_main_app_state() override {
    event("restore");
    processing = false;
    restored = true;
  }
  void set_is_processing(bool v) override {
    event("set_is_processing");
    processing = v;
  }
  bool try_claim_batch() override {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true);
  }
  void release_batch() override { claimed_ = false; }
  bool batch_claimed() const override { return claimed_.load(); }
  bool start_batch_thread(std::function<void()> body, std::function<void()> on_stop) override {
    if (!thread_ok) return false;
    stop_hook = std::move(on_stop);
    batch_ = std::thread(std::move(body));
    return true;
  }
  void join_batch() {
    if (batch_.joinable()) batch_.join();
  }
  bool batch_started() const { return batch_.joinable(); }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void event(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(e);
  }
  static std::string read_file(const fs::path& p);
  static void write_file(const fs::path& p, const std::string& bytes);

  bool post_ok = true;
  bool thread_ok = true;
  std::atomic<bool> processing{true};
  std::atomic<bool> restored{false};
  platform::Event cancel_ev;
  platform::Event pause_ev;
  std::function<void()> stop_hook;
  // Called on the worker thread just before it ends.
  std::function<void()> before_worker_end;

 private:
  void on_worker_end() {
    if (before_worker_end) before_worker_end();
    event("worker_end");
    alive_ = false;
    finished_.set();
  }

  fs::path checkpoint_;
  std::atomic<bool> alive_{false};
  std::atomic<bool> claimed_{false};
  platform::Event release_;
  platform::Event finished_;
  std::thread worker_;
  std::thread batch_;
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Runs a program and fails the test when it fails.
void run_tool(const std::vector<std::string>& argv);

// Lab keys made once per process: an RSA key plain, the same key as encrypted PKCS #8 under
// KEY_PASSPHRASE, its public half.
inline const char* const KEY_PASSPHRASE = "KX-PASSPHRASE-b41d-DO-NOT-LEAK";
struct LabKeys {
  TempDir dir;
  std::string plain, encrypted, traditional, pub;
  LabKeys();
};
const LabKeys& lab_keys();

// An envelope holding `password`, sealed to the lab key.
std::string make_envelope(const fs::path& out, const std::string& password);

// A batch context on the two fakes, its audit folder in `audit`, the clock at `seconds`.
std::shared_ptr<vault_bridge::BatchContext> make_context(const std::shared_ptr<FakeBridge>& bridge,
                                                const std::shared_ptr<FakeMain>& main, const fs::path& audit,
                                                std::int64_t seconds = 1700000000);

// Every regular file below `dir` (relative paths, sorted).
std::vector<std::string> files_below(const fs::path& dir);
// Mode bits of a path.
unsigned mode_of(const fs::path& p);
// The whole text of every file below `dir`.
std::string all_text_below(const fs::path& dir);

}  // namespace kestrix::test
