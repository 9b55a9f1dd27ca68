#pragma once
// The lab operator's bridge window: a form (client token, master password, staging folder, batch
// source, malware-scan options), a progress bar, a status pill, a console of timestamped lines
// and the client-notification card. It is modal over the main window (the input grab, taken once
// X11 has mapped it) and returns at once; a batch runs on a worker thread meanwhile.
//
// What the window shares with the batch worker lives in one BridgeState that the worker holds
// too: the worker outlives a close, so the flags, the delivery folder, the scan-option mirrors and
// the console/status hand-offs stay valid after the widgets are gone. Workers never read Tk
// variables: the two scan options are mirrored into atomics by write traces, and the other form
// values are read on the interface thread (`form_values`).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/platform/event.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/owned_toplevel.hpp"

namespace kestrix {

namespace vault_bridge {
class MainWindowPort;
}  // namespace vault_bridge
class QuorvaneBridgeModal;

// The default colour of the status pill's text.
inline constexpr const char* BRIDGE_STATUS_DEFAULT_FG = "#38BDF8";

// The state of one bridge window that the batch worker shares. Safe on any thread unless a member
// says otherwise.
class BridgeState : public std::enable_shared_from_this<BridgeState> {
 public:
  explicit BridgeState(tk::Interp& tk) : tk_(tk) {}

  std::atomic<bool> _is_running{false};
  std::atomic<bool> _cancel_requested{false};
  // Set by the toplevel's <Destroy>: every posted action tests it before touching a widget.
  std::atomic<bool> destroyed{false};
  // Mirrors of var_av_scan and var_av_pause, kept by write traces.
  std::atomic<bool> av_scan{true};
  std::atomic<bool> av_pause{false};

  std::string delivery_folder_path() const;
  void set_delivery_folder_path(std::string path);

  // Hands `cb` to the interface thread, to run once, in the order handed over. False (and `cb`
  // dropped) when the interpreter refuses it; the action itself tests `destroyed`.
  bool _safe_after(std::function<void()> cb);
  // Appends "[HH:MM:SS] msg" and a line feed to the console with `tag` (the time taken when the
  // line is appended), scrolled to the end; nothing once the window is gone.
  void _log(const std::string& msg, const std::string& tag = {});
  // Sets the status pill's text and text colour; nothing once the window is gone.
  void _update_status(const std::string& text, const std::string& fg_color = BRIDGE_STATUS_DEFAULT_FG);

  // Sets the progress bar's value; nothing once the window is gone.
  void set_progress(int value);
  // A failed batch's look: the status pill "Erro no Lote" in the danger colour, Start enabled,
  // Cancel disabled, then an error box owned by the window titled "Erro no Lote" with `message`.
  // Nothing once the window is gone.
  void _show_err(const std::string& message);
  // Hands the interface thread a yes/no question owned by the window; `answer` then runs there
  // once with the answer (false when the window is gone or the box fails). False, and `answer`
  // never runs, when the question cannot be handed over.
  bool ask_yes_no_later(const std::string& title, const std::string& text, std::function<void(bool)> answer);
  // A completed batch's look: the status pill, the client message in its card (shown), Start
  // enabled, Cancel disabled, then the information box. Nothing once the window is gone.
  void show_completion(const std::string& notif_msg);
  // Start and Abort as a batch runs (Start disabled, Abort enabled) or not (the other way round):
  // the disabled one in the palette's disabled colours, as every disabled button, the enabled
  // one in its own. Interface thread.
  void show_run_buttons(bool running);

  // Widget paths, set by the build.
  std::string txt_console;
  std::string lbl_status_pill;
  std::string window_path;
  std::string progress_bar;
  std::string btn_start;
  std::string btn_cancel;
  std::string danger_colour = "#EF4444";
  std::string success_colour = "#10B981";
  std::string disabled_bg = "#0F111A";
  std::string disabled_fg = "#475569";
  std::string start_active_bg;
  std::string cancel_active_bg;
  std::string txt_client_msg;
  std::string card_notif;
  std::string lang = "English";
  WindowDialogs* dialogs = nullptr;  // the window's dialogs (the application's; they outlive it)

 private:
  tk::Interp& tk_;
  mutable std::mutex mu_;
  std::string delivery_folder_path_;
};

// What the window needs of the application.
struct BridgeServices {
  // The main window's side of a lab batch; null in tests without a main window.
  std::shared_ptr<vault_bridge::MainWindowPort> main_window;
  platform::Event* cancel_event = nullptr;    // the host's _cancel_event, when it has one
  platform::Event* pause_event = nullptr;     // the host's _pause_event, when it has one
  WindowDialogs* dialogs = nullptr;           // required: questions and the folder chooser
  ExternalOpener* opener = nullptr;           // null: external_opener()
  std::function<std::string()> audit_dir;     // empty: the forensic audit folder (created when missing)
  std::function<bool(const std::string&)> e_drive_exists;  // empty: no drive letters on this system
  // The batch start (the Start button). Empty: a stand-in that changes nothing.
  std::function<void(QuorvaneBridgeModal&)> start_batch;
};

// The form as the worker reads it when a batch begins (taken on the interface thread).
struct BridgeFormValues {
  std::string token;
  std::string password;
  std::string staging;
  std::string mode;
  bool av_scan = true;
  bool av_pause = false;
};

class QuorvaneBridgeModal {
 public:
  // Builds and shows the window over `parent` and returns. Interface thread only. `lab_cfg` is
  // the lab configuration; null or an empty object gives an empty object.
  static std::shared_ptr<QuorvaneBridgeModal> open(tk::Interp& tk, const std::string& parent, const Palette& theme_cfg,
                                                   const std::string& lang, const JsonValue& lab_cfg,
                                                   BridgeServices services);

  ~QuorvaneBridgeModal();
  QuorvaneBridgeModal(const QuorvaneBridgeModal&) = delete;
  QuorvaneBridgeModal& operator=(const QuorvaneBridgeModal&) = delete;

  const std::string& path() const { return path_; }
  tk::Interp& interp() const { return tk_; }
  bool winfo_exists() const;
  const std::shared_ptr<BridgeState>& state() const { return state_; }
  BridgeFormValues form_values() const;  // interface thread

  // Any thread.
  void _log(const std::string& msg, const std::string& tag = {}) { state_->_log(msg, tag); }
  void _update_status(const std::string& text, const std::string& fg_color = BRIDGE_STATUS_DEFAULT_FG) {
    state_->_update_status(text, fg_color);
  }
  bool _safe_after(std::function<void()> cb) { return state_->_safe_after(std::move(cb)); }

  // Interface thread: the handlers.
  void _start_batch();
  void _cancel_batch();
  void _paste_token();
  void _toggle_pass_vis();
  void _browse_staging();
  void _copy_client_msg();
  void _open_delivery_folder();
  void _open_audits_folder();
  void _on_close();

  // The fallback staging folder: "<temp>/.Kestrix_Lab_Staging" (a drive E: exists only on
  // Windows, asked through the service).
  std::string default_staging_folder() const;

  std::shared_ptr<vault_bridge::MainWindowPort> main_window;
  // The lab key's passphrase proven at a start of this window; memory only, for its lifetime.
  std::optional<std::string> _runtime_lab_key_passphrase;
  Palette t_cfg;
  std::string lang;
  JsonValue lab_cfg;
  std::string color_bg;
  BridgeServices services;

  // Tk variable names.
  std::string var_token, var_password, var_staging, var_mode, var_av_scan, var_av_pause;
  // Widget paths.
  std::string ent_token, ent_pass, btn_toggle_pass, ent_staging, chk_av_scan, chk_av_pause, rb_cloud, rb_local;
  std::string progress_bar, txt_console, lbl_status_pill, card_notif, txt_client_msg, btn_copy_msg, btn_open_deliv,
      btn_open_audits, btn_start, btn_cancel, btn_open_audits_bottom, btn_close;

 private:
  QuorvaneBridgeModal(tk::Interp& tk, const Palette& theme_cfg);
  void construct(const std::string& parent, const std::string& lang, const JsonValue& cfg, BridgeServices services);
  void _build_ui();
  // The steps of _build_ui, in the order the widgets are made.
  void build_top_bar();
  void build_form_card(const std::string& body);
  void build_field_rows(const std::string& card1);
  void build_mode_rows(const std::string& card1);
  void build_progress_card(const std::string& body);
  void build_notification_card(const std::string& body);
  void build_bottom_bar();
  void share_widgets_with_state();
  // What the steps share: a command that runs `op` while the window object lives; the form's
  // row frame, caption, entry (and its packing), button and radio or check button.
  std::string on_click(void (QuorvaneBridgeModal::*op)());
  std::string form_row(const std::string& card, const char* name, const tk::Obj& pady);
  void form_caption(const std::string& row, const char* key);
  void form_entry(const std::string& entry, const std::string& var, std::string_view family);
  void pack_form_entry(const std::string& entry);
  void form_button(const std::string& button, const char* key, bool bold, const std::string& cmd, int width = 0);
  void form_choice(const char* kind, const std::string& w, const std::string& text, const std::string& fg, bool bold);
  std::string command(std::function<void()> fn);
  std::string colour(const char* key) const { return std::string(t_cfg.at(key)); }
  // A key that palettes may lack: its value, else `fallback`.
  std::string colour_or(const char* key, const std::string& fallback) const;
  std::string _t(const std::string& key) const;

  tk::Interp& tk_;
  std::shared_ptr<BridgeState> state_;
  std::string path_;
  std::vector<std::uint64_t> traces_;
  std::weak_ptr<QuorvaneBridgeModal> weak_self_;
  tk::OwnedToplevel window_;  // last: its commands go right after the destructor's body
};

}  // namespace kestrix
