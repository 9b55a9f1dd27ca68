#include "kestrix/ui_modals/vault_bridge/window/lab_batch_binding.hpp"

#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/ingest/run_journal/session_checkpoint.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_start.hpp"
#include "kestrix/ui_modals/vault_bridge/window/quorvane_bridge_modal.hpp"

namespace kestrix {

namespace {

class StateWorkerPort final : public vault_bridge::BridgeWorkerPort {
 public:
  explicit StateWorkerPort(std::shared_ptr<BridgeState> state) : state_(std::move(state)) {}
  void log(const std::string& msg, const std::string& tag) override { state_->_log(msg, tag); }
  void set_progress(int value) override { state_->set_progress(value); }
  void update_status(const std::string& text, const std::string& fg_color) override {
    state_->_update_status(text, fg_color);
  }
  void show_err(const std::string& message) override { state_->_show_err(message); }
  std::atomic<bool>& is_running() override { return state_->_is_running; }
  std::atomic<bool>& cancel_requested() override { return state_->_cancel_requested; }
  bool av_scan() const override { return state_->av_scan.load(); }
  bool av_pause() const override { return state_->av_pause.load(); }
  void set_delivery_folder_path(const std::string& path) override { state_->set_delivery_folder_path(path); }
  bool ask_yes_no_later(const std::string& title, const std::string& text, std::function<void(bool)> answer) override {
    return state_->ask_yes_no_later(title, text, std::move(answer));
  }
  void show_completion(const std::string& notif_msg) override { state_->show_completion(notif_msg); }

 private:
  std::shared_ptr<BridgeState> state_;
};

class WindowStartPort final : public vault_bridge::BridgeStartPort {
 public:
  explicit WindowStartPort(QuorvaneBridgeModal& w) : w_(w) {}
  vault_bridge::BatchForm form() override {
    const BridgeFormValues v = w_.form_values();
    return {v.token, v.password, v.staging, v.mode, v.av_scan, v.av_pause};
  }
  const JsonValue& lab_cfg() const override { return w_.lab_cfg; }
  std::string lang() const override { return w_.lang; }
  std::optional<std::string> runtime_lab_key_passphrase() const override { return w_._runtime_lab_key_passphrase; }
  void set_runtime_lab_key_passphrase(const std::string& passphrase) override {
    w_._runtime_lab_key_passphrase = passphrase;
  }
  void show_warning(const std::string& title, const std::string& text) override {
    w_.services.dialogs->show_warning(w_.path(), title, text);
  }
  void show_error(const std::string& title, const std::string& text) override {
    w_.services.dialogs->show_error(w_.path(), title, text);
  }
  bool ask_yes_no(const std::string& title, const std::string& text) override {
    return w_.services.dialogs->ask_yes_no(w_.path(), title, text);
  }
  std::optional<std::string> ask_masked(const std::string& title, const std::string& text) override {
    return w_.services.dialogs->ask_masked_string(w_.path(), title, text, "•");
  }
  void enter_running_state(int progress) override {
    tk::Interp& tk = w_.interp();
    w_.state()->show_run_buttons(true);
    tk("pack", "forget", w_.card_notif);
    tk(w_.progress_bar, "configure", "-value", progress);
  }
  std::shared_ptr<vault_bridge::BridgeWorkerPort> worker_port() override {
    return std::make_shared<StateWorkerPort>(w_.state());
  }

 private:
  QuorvaneBridgeModal& w_;
};

class HostMainPort final : public vault_bridge::MainWindowPort {
 public:
  explicit HostMainPort(LabBatchHost host) : host_(host) {}

  bool post(std::function<void()> fn) override {
    if (host_.run_state._closing_in_progress.load()) return false;
    try {
      return host_.text.interp().post(std::move(fn));
    } catch (const std::exception&) {
      return false;
    }
  }
  platform::Event* cancel_event() override { return &host_.run_state._cancel_event; }
  platform::Event* pause_event() override { return &host_.run_state._pause_event; }
  bool worker_alive() override { return host_.run_state._active_worker_alive(); }
  bool has_worker() override { return host_.run_state._thread_registry.holds(HostRunState::ACTIVE_WORKER_SLOT); }
  vault_bridge::OrganiserLaunch launch_organiser(const vault_bridge::OrganiserRun& run, std::function<void()> done) override {
    auto snap = std::make_shared<ExecutionSnapshot>(host_.session._capture_execution_snapshot());
    snap->source_dirs = {run.source_dir};
    snap->dst_root = run.dst_root;
    snap->profile = run.profile;
    snap->coll_suffix = run.coll_suffix;
    snap->exec_p1 = true;
    snap->batch_p2 = run.run_p2;
    snap->set_extra("exec_p3", run.run_p3);
    snap->batch_p3 = run.run_p3;
    snap->include_photos = run.include_photos;
    snap->include_videos = run.include_videos;
    snap->cinema_online_assist = false;
    snap->opensub_api_key.clear();
    snap->dry_run = false;
    snap->copy_only = true;
    snap->shutdown = false;
    snap->struct_idx = static_cast<int>(run.struct_idx);
    snap->client_name.clear();
    host_.run_state._cancel_event.clear();
    host_.run_state._pause_event.set();
    host_.passes._dispatch_phase1_thread([done](const ExecutionSnapshot&) { done(); }, *snap);
    HostPasses* passes = &host_.passes;
    return {snap->coll_suffix, [passes, snap](const std::string& coll_dir, const std::string& dst_root) {
              passes->_run_documents_logic(coll_dir, dst_root, *snap);
            }};
  }
  bool wait_worker(seconds timeout) override {
    return host_.run_state._thread_registry.wait_for(HostRunState::ACTIVE_WORKER_SLOT, timeout);
  }
  std::optional<std::string> read_checkpoint() override {
    return run_journal::checkpoint_file_bytes(host_.records.incomplete_session_path);
  }
  void clear_incomplete_session() override { host_.session._clear_incomplete_session(); }
  void write_checkpoint(const std::string& bytes) override {
    run_journal::put_back_checkpoint_file(host_.records.incomplete_session_path, bytes);
  }
  void restore_main_app_state() override {
    host_.run_state.is_processing = false;
    try {
      tk::Interp& tk = host_.text.interp();
      if (tk.eval("winfo", "exists", ".") != "1") return;
      host_.controls._set_pipeline_buttons_state(true);
      const Palette& palette = host_.display.t_cfg;
      const std::string fg = palette.contains("text_body") ? std::string(palette.at("text_body")) : "#64748B";
      host_.view._set_status_line(host_.text.t("status_ready"), fg);
    } catch (const tk::TclError&) {
    }
  }
  void set_is_processing(bool value) override { host_.run_state.is_processing = value; }
  bool try_claim_batch() override {
    bool expected = false;
    return host_.run_state._lab_batch_active.compare_exchange_strong(expected, true);
  }
  void release_batch() override { host_.run_state._lab_batch_active = false; }
  bool batch_claimed() const override { return host_.run_state._lab_batch_active.load(); }
  bool start_batch_thread(std::function<void()> body, std::function<void()> on_stop) override {
    return host_.run_state._thread_registry.start(
        LAB_BATCH_SLOT, "lab-batch", [body = std::move(body)](const platform::Event&) { body(); }, std::move(on_stop));
  }

 private:
  LabBatchHost host_;
};

}  // namespace

std::shared_ptr<vault_bridge::MainWindowPort> host_main_window_port(LabBatchHost host) {
  return std::make_shared<HostMainPort>(host);
}

std::unique_ptr<vault_bridge::BridgeStartPort> bridge_start_port(QuorvaneBridgeModal& window) {
  return std::make_unique<WindowStartPort>(window);
}

std::function<void(QuorvaneBridgeModal&)> make_lab_batch_start(vault_bridge::LabBatchOptions options) {
  return [options = std::move(options)](QuorvaneBridgeModal& w) {
    if (w.main_window == nullptr) {
      w.services.dialogs->show_warning(w.path(), t_drawn(w.lang, "msg_warning"), t_drawn(w.lang, "confirm_abort"));
      return;
    }
    const std::unique_ptr<vault_bridge::BridgeStartPort> ui = bridge_start_port(w);
    const std::string warning = w.t_cfg.contains("warning") ? std::string(w.t_cfg.at("warning")) : "#F59E0B";
    vault_bridge::_start_batch(*ui, w.main_window, options, warning);
  };
}

}  // namespace kestrix
