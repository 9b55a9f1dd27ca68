#pragma once
// The curator window over the real main window for the action tests: boxes answered from the
// test and recorded, transfers the test can hold, and a fixture that opens the window on one of
// its sources and closes it cleanly at the end.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_main/app_fixture.hpp"
#include "kestrix/platform/thread_pool.hpp"
// (the pool before the toolkit headers)
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/curator/curator_actions/library_action_host.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/window_placement/monitors.hpp"
#include "kestrix/ui_modals/media_viewer_curator/curator_window/document_curator_modal.hpp"
#include "ui_modals/widgets/ui_test_util.hpp"

namespace kestrix::test {

// Every box recorded as "title|text"; the questions answered with `answer`.
class RecordingDialogs final : public WindowDialogs {
 public:
  bool answer = true;
  std::vector<std::string> infos, questions, errors, warnings;
  std::function<void()> on_info;  // run inside an information box, while it is up
  void show_warning(const std::string&, const std::string& title, const std::string& text) override {
    warnings.push_back(title + "|" + text);
  }
  void show_error(const std::string&, const std::string& title, const std::string& text) override {
    errors.push_back(title + "|" + text);
  }
  void show_info(const std::string&, const std::string& title, const std::string& text) override {
    infos.push_back(title + "|" + text);
    if (on_info) on_info();
  }
  bool ask_yes_no(const std::string&, const std::string& title, const std::string& text) override {
    questions.push_back(title + "|" + text);
    return answer;
  }
  bool ask_yes_no_warning(const std::string&, const std::string&, const std::string&) override { return false; }
  void open_preflight_checklist(PreflightChecklistRequest) override {}
  void open_deferred_folders(DeferredFoldersRequest) override {}
  void open_privacy_terms(PrivacyTermsRequest) override {}
  std::string choose_directory(const std::string&, const std::string&, const std::string&) override { return ""; }
  std::string ask_open_filename(const std::string&, const std::string&,
                                const std::vector<std::pair<std::string, std::string>>&) override {
    return "";
  }
};

// The application with recorded boxes, no startup questions, and the curator's transfers that
// wait while `hold_transfers` is set (a slow transfer); `before_destination` and `before_name` run
// before the actions ask for a library destination or a chronological name (a test may throw).
class CuratorDialogApp : public KestrixApp {
 public:
  CuratorDialogApp() {
    auto d = std::make_unique<RecordingDialogs>();
    dialogs = d.get();
    _set_window_dialogs(std::move(d));
  }
  void _prompt_privacy_terms() override {}
  void _check_incomplete_session_on_startup() override {}

  // The real action host with the test's holds and failures in front of its calls.
  class HeldActionHost final : public LibraryActionHost {
   public:
    HeldActionHost(CuratorDialogApp& app, const platform::Event& stop)
        : LibraryActionHost(app._transfer_host(), stop), app_(app) {}
    std::pair<bool, std::string> transfer(const std::string& src, const std::string& dst, bool dry_run) override {
      ++app_.transfers_started;
      while (app_.hold_transfers.load()) ::usleep(1000);  // a slow transfer
      return LibraryActionHost::transfer(src, dst, dry_run);
    }
    std::string next_chrono_name(const std::string& dir, MediaDateTime dt, const std::string& ext,
                                 const std::string& prefix) override {
      if (app_.before_name) app_.before_name();
      return LibraryActionHost::next_chrono_name(dir, dt, ext, prefix);
    }
    std::string media_destination(const std::string& path, const std::string& prof, const std::string& suffix_clean,
                                  int struct_idx, const std::string& dst_root, bool dry_run) override {
      if (app_.before_destination) app_.before_destination();
      return LibraryActionHost::media_destination(path, prof, suffix_clean, struct_idx, dst_root, dry_run);
    }

   private:
    CuratorDialogApp& app_;
  };
  std::unique_ptr<LibraryActionHost> _library_action_host(const platform::Event& stop) override {
    return std::make_unique<HeldActionHost>(*this, stop);
  }
  RecordingDialogs* dialogs = nullptr;
  std::atomic<bool> hold_transfers{false};
  std::atomic<int> transfers_started{0};
  std::function<void()> before_destination;
  std::function<void()> before_name;
};

// The window opened by `open_view` over `App` (a CuratorDialogApp) on a 1920 x 1040 work area,
// with its library under `dst` and its logs under `logs`; the count the window reports restored
// lands in `restored`.
template <class App>
class CuratorWindowFixture : public FreshHome {
 protected:
  CuratorWindowFixture()
      : monitors(std::make_shared<StaticMonitorProvider>(
            std::vector<MonitorInfo>{MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}})) {
    app.update();
  }
  ~CuratorWindowFixture() override {
    app.hold_transfers = false;
    if (auto w = cur.lock(); w && w->winfo_exists()) w->_close_cleanly();
    settle(30);
  }
  ScopedMonitorProvider monitors;
  TempDir dst;
  TempDir logs;
  App app;
  std::weak_ptr<DocumentCuratorModal> cur;
  int restored = 0;

  void settle(int ms = 60) { test::settle_events(app, ms); }
  // Starts `action` with the transfers held and, once the first is in flight, closes the
  // program's threads as its close does while that transfer is let go 200 ms later: the close
  // waits for it, promptly, and starts no other.
  void close_mid_transfer(const std::function<void()>& action) {
    app.hold_transfers = true;
    action();
    pump_until(app, [&] { return app.transfers_started.load() == 1; });
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      app.hold_transfers = false;  // the transfer in flight completes
    });
    const auto t0 = std::chrono::steady_clock::now();
    app._thread_registry.close();  // stop before the next item, join
    const auto took = std::chrono::steady_clock::now() - t0;
    release.join();
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(app.transfers_started.load(), 1);
  }
  std::filesystem::path docs() const { return dst.path() / "Kestrix Documents"; }
  std::shared_ptr<DocumentCuratorModal> open_view(const std::string& source) {
    app.var_dst.set(dst.str());
    CuratorArgs a;
    a.dst_root = dst.str();
    a.log_dir = logs.str();
    a.theme_cfg = &app.t_cfg;
    a.initial_source = source;
    a.on_restore_callback = [this](int n) { restored = n; };
    cur = DocumentCuratorModal::open(
        {.text = app, .settings = app, .run_state = app, .dialogs = app, .struct_choice = app, .run = app}, a);
    auto w = cur.lock();
    pump_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(100);
    return w;
  }
};

}  // namespace kestrix::test
