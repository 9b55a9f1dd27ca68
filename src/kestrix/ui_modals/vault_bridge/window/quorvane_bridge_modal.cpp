#include "kestrix/ui_modals/vault_bridge/window/quorvane_bridge_modal.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/platform/ascii_text.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/owned_commands.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/vault_bridge/vault/folder_scan.hpp"
#include "kestrix/vault_bridge/vault/forensic_audit.hpp"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

constexpr int BRIDGE_WIN_W = 1080;
constexpr int BRIDGE_WIN_H = 720;
constexpr const char* STAGING_FOLDER_NAME = ".Kestrix_Lab_Staging";
constexpr const char* CLOSE_DURING_RUN_TEXT = "Um lote está em execução. Deseja realmente interromper e fechar?";
constexpr const char* CANCEL_LINE = "⏹ Cancel requested by specialist. Stopping cleanly...";

tk::Obj font(std::string_view family, int size, bool bold = false) {
  std::vector<tk::Obj> f{tk::Obj(std::string(map_font_family(family))), tk::Obj(size)};
  if (bold) f.emplace_back("bold");
  return tk::Obj::list(f);
}

tk::Obj pair(int a, int b) { return tk::Obj::list({a, b}); }

// A configuration value in the text form a person would expect ("5" for 5, the text itself for a text).
std::string value_text(const JsonValue& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_float()) return json_number_text(v.get<double>());
  return json_dumps(v);
}

bool dir_exists(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(win_extended_path(p), ec);
}

}  // namespace

// ---- BridgeState ----

std::string BridgeState::delivery_folder_path() const {
  std::lock_guard<std::mutex> lock(mu_);
  return delivery_folder_path_;
}

void BridgeState::set_delivery_folder_path(std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  delivery_folder_path_ = std::move(path);
}

bool BridgeState::_safe_after(std::function<void()> cb) {
  try {
    return tk_.post(std::move(cb));
  } catch (const tk::TclError&) {
    return false;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void BridgeState::_log(const std::string& msg, const std::string& tag) {
  // The action holds the state, never the window: it outlives a close.
  _safe_after([self = shared_from_this(), msg, tag] {
    BridgeState& s = *self;
    if (s.destroyed.load() || s.txt_console.empty()) return;
    tk::Interp& tk_ = s.tk_;
    const std::string& txt_console = s.txt_console;
    try {
      const std::string line = "[" + local_time_text(std::time(nullptr), "%H:%M:%S") + "] " + drawn_text(msg) + "\n";
      if (tag.empty()) {
        tk_(txt_console, "insert", "end", line);
      } else {
        tk_(txt_console, "insert", "end", line, tag);
      }
      tk_(txt_console, "see", "end");
    } catch (const tk::TclError&) {
      // The console went between the test and the insert.
    }
  });
}

void BridgeState::_update_status(const std::string& text, const std::string& fg_color) {
  _safe_after([self = shared_from_this(), text, fg_color] {
    if (self->destroyed.load() || self->lbl_status_pill.empty()) return;
    try {
      self->tk_(self->lbl_status_pill, "configure", "-fg", fg_color);
      tk::set_wrapped_text(self->tk_, self->lbl_status_pill, text);
    } catch (const tk::TclError&) {
    }
  });
}

void BridgeState::set_progress(int value) {
  _safe_after([self = shared_from_this(), value] {
    if (self->destroyed.load() || self->progress_bar.empty()) return;
    try {
      self->tk_(self->progress_bar, "configure", "-value", value);
    } catch (const tk::TclError&) {
    }
  });
}

void BridgeState::_show_err(const std::string& message) {
  _safe_after([self = shared_from_this(), message] {
    BridgeState& s = *self;
    if (s.destroyed.load() || s.window_path.empty()) return;
    try {
      if (s.tk_.eval("winfo", "exists", s.window_path) != "1") return;
      s.tk_(s.lbl_status_pill, "configure", "-fg", s.danger_colour);
      tk::set_wrapped_text(s.tk_, s.lbl_status_pill, "Erro no Lote");
      s.show_run_buttons(false);
    } catch (const tk::TclError&) {
      return;
    }
    if (s.dialogs != nullptr) s.dialogs->show_error(s.window_path, "Erro no Lote", message);
  });
}

void BridgeState::show_completion(const std::string& notif_msg) {
  _safe_after([self = shared_from_this(), notif_msg] {
    BridgeState& s = *self;
    if (s.destroyed.load() || s.window_path.empty()) return;
    const std::string title = t_drawn(s.lang, "vb_done_title");
    try {
      if (s.tk_.eval("winfo", "exists", s.window_path) != "1") return;
      s.tk_(s.lbl_status_pill, "configure", "-fg", s.success_colour);
      tk::set_wrapped_text(s.tk_, s.lbl_status_pill, title);
      s.tk_(s.txt_client_msg, "delete", "1.0", "end");
      s.tk_(s.txt_client_msg, "insert", "1.0", notif_msg);
      s.tk_("pack", s.card_notif, "-fill", "x", "-pady", tk::Obj::list({0, 6}));
      s.show_run_buttons(false);
    } catch (const tk::TclError&) {
      return;
    }
    if (s.dialogs != nullptr) s.dialogs->show_info(s.window_path, title, t_drawn(s.lang, "vb_done_msg"));
  });
}

void BridgeState::show_run_buttons(bool running) {
  if (btn_start.empty() || btn_cancel.empty()) return;
  auto show = [&](const std::string& button, bool enabled, const std::string& bg, const std::string& active_bg) {
    tk_(button, "configure", "-state", enabled ? "normal" : "disabled", "-bg", enabled ? bg : disabled_bg,
        "-disabledforeground", disabled_fg);
    if (enabled && !active_bg.empty()) tk_(button, "configure", "-activebackground", active_bg);
  };
  show(btn_start, !running, success_colour, start_active_bg);
  show(btn_cancel, running, danger_colour, cancel_active_bg);
}

bool BridgeState::ask_yes_no_later(const std::string& title, const std::string& text,
                                   std::function<void(bool)> answer) {
  return _safe_after([self = shared_from_this(), title, text, answer = std::move(answer)] {
    BridgeState& s = *self;
    bool yes = false;
    try {
      if (!s.destroyed.load() && s.dialogs != nullptr && s.tk_.eval("winfo", "exists", s.window_path) == "1") {
        yes = s.dialogs->ask_yes_no(s.window_path, title, text);
      }
    } catch (...) {
      answer(false);
      throw;
    }
    answer(yes);
  });
}

// ---- QuorvaneBridgeModal ----

std::shared_ptr<QuorvaneBridgeModal> QuorvaneBridgeModal::open(tk::Interp& tk, const std::string& parent,
                                                               const Palette& theme_cfg, const std::string& lang,
                                                               const JsonValue& lab_cfg, BridgeServices services) {
  tk.require_interface_thread();
  std::shared_ptr<QuorvaneBridgeModal> w(new QuorvaneBridgeModal(tk, theme_cfg));
  w->weak_self_ = w;
  try {
    w->construct(parent, lang, lab_cfg, std::move(services));
  } catch (...) {
    w->state_->destroyed = true;
    w->window_.abandon();
    throw;
  }
  w->window_.hold(w);
  return w;
}

QuorvaneBridgeModal::QuorvaneBridgeModal(tk::Interp& tk, const Palette& theme_cfg)
    : t_cfg(theme_cfg), tk_(tk), state_(std::make_shared<BridgeState>(tk)), window_(tk) {}

QuorvaneBridgeModal::~QuorvaneBridgeModal() {
  state_->destroyed = true;
  // Held past the interpreter's end (its variables and traces went with it): nothing to undo.
  if (window_.interpreter_gone()) return;
  for (std::uint64_t t : traces_) tk_.untrace_var(t);
  if (!tk_.dying()) {
    for (const std::string* v : {&var_token, &var_password, &var_staging, &var_mode, &var_av_scan, &var_av_pause}) {
      try {
        if (!v->empty() && tk_.var_exists(*v)) tk_("unset", *v);
      } catch (const tk::TclError&) {
      }
    }
  }
}

bool QuorvaneBridgeModal::winfo_exists() const {
  if (state_->destroyed.load()) return false;
  return tk::widget_exists(tk_, path_);
}

std::string QuorvaneBridgeModal::command(std::function<void()> fn) { return window_.command(std::move(fn)); }

std::string QuorvaneBridgeModal::colour_or(const char* key, const std::string& fallback) const {
  if (t_cfg.contains(key)) return std::string(t_cfg.at(key));
  return fallback;
}

std::string QuorvaneBridgeModal::_t(const std::string& key) const { return t_drawn(lang, key); }

std::string QuorvaneBridgeModal::default_staging_folder() const {
  if (services.e_drive_exists && services.e_drive_exists("E:\\")) return std::string("E:\\") + STAGING_FOLDER_NAME;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return (tmp / STAGING_FOLDER_NAME).string();
}

BridgeFormValues QuorvaneBridgeModal::form_values() const {
  tk_.require_interface_thread();
  BridgeFormValues v;
  v.token = tk_.get_var(var_token);
  v.password = tk_.get_var(var_password);
  v.staging = tk_.get_var(var_staging);
  v.mode = tk_.get_var(var_mode);
  v.av_scan = state_->av_scan.load();
  v.av_pause = state_->av_pause.load();
  return v;
}

void QuorvaneBridgeModal::construct(const std::string& parent, const std::string& language, const JsonValue& cfg,
                                    BridgeServices svc) {
  if (svc.dialogs == nullptr) throw std::invalid_argument("the lab bridge window needs the dialogs");
  // The top-level window, a child of the parent. Its <Destroy> and the interpreter's end mark the
  // shared state: posted actions test it. The modal grab, retried once (another client may hold
  // the pointer for a moment), follows at its first <Map>.
  tk::ToplevelHooks hooks;
  hooks.destroyed = [this] { state_->destroyed = true; };
  hooks.teardown = [this] { state_->destroyed = true; };
  path_ = window_.create(parent, ".kx_labbridge", std::move(hooks));
  window_.grab_at_first_map({2, [](const tk::TclError& e) {
                               get_app_logger()->debug("Lab bridge window grab not taken: {}", e.what());
                             }});
  const std::weak_ptr<QuorvaneBridgeModal> weak = weak_self_;

  // Host, palette, language, configuration.
  services = std::move(svc);
  if (services.opener == nullptr) services.opener = &external_opener();
  main_window = services.main_window;
  lang = language;
  lab_cfg = (cfg.is_object() && !cfg.empty()) ? cfg : JsonValue::object();
  // Title, geometry, minimum size, transient.
  tk_("wm", "title", path_, _t("vb_win_title"));
  const std::string parent_path = parent.empty() ? "." : parent;
  tk_("wm", "geometry", path_, center_geometry_on_monitor(WidgetRef(tk_, parent_path), BRIDGE_WIN_W, BRIDGE_WIN_H, 20));
  tk_("wm", "minsize", path_, 820, 520);
  if (tk_.eval("winfo", "toplevel", parent_path) == parent_path) tk_("wm", "transient", path_, parent_path);
  // Background.
  color_bg = colour("bg_root");
  tk_(path_, "configure", "-bg", color_bg);
  // Flags.
  state_->_is_running = false;
  state_->_cancel_requested = false;
  state_->set_delivery_folder_path({});
  // The staging folder: the configured one when it has a truthy value, else the fallback.
  std::string staging = default_staging_folder();
  if (auto it = lab_cfg.find("default_staging_dir"); it != lab_cfg.end() && json_truthy(*it)) staging = value_text(*it);
  // The six variables, named after the window so that two windows keep their own.
  const std::string stem = "::kx_labbridge_" + path_.substr(path_.rfind('.') + 1) + "_";
  var_token = stem + "token";
  var_password = stem + "password";
  var_staging = stem + "staging";
  var_mode = stem + "mode";
  var_av_scan = stem + "av_scan";
  var_av_pause = stem + "av_pause";
  tk_.set_var(var_token, "");
  tk_.set_var(var_password, "");
  tk_.set_var(var_staging, staging);
  tk_.set_var(var_mode, "cloud");
  tk_.set_var(var_av_scan, 1);
  tk_.set_var(var_av_pause, 0);
  auto mirror = [this](const std::string& var, std::atomic<bool>& target) {
    traces_.push_back(tk_.trace_var(var, [this, var, &target] {
      try {
        const std::string v = tk_.get_var(var);
        target = !(v.empty() || v == "0" || v == "false" || v == "no" || v == "off");
      } catch (const tk::TclError&) {
      }
    }));
  };
  mirror(var_av_scan, state_->av_scan);
  mirror(var_av_pause, state_->av_pause);
  state_->av_scan = true;
  state_->av_pause = false;
  // The close request.
  tk_("wm", "protocol", path_, "WM_DELETE_WINDOW", command([weak] {
        if (auto self = weak.lock()) self->_on_close();
      }));
  // The controls.
  _build_ui();
  tk::apply_classic_looks(tk_, path_, tk::classic_looks_of(t_cfg));
  // The hover colours of Start and Abort in their own colours, kept for when each is enabled again.
  state_->start_active_bg = tk_.eval(btn_start, "cget", "-activebackground");
  state_->cancel_active_bg = tk_.eval(btn_cancel, "cget", "-activebackground");
  state_->show_run_buttons(false);
}

void QuorvaneBridgeModal::_build_ui() {
  build_top_bar();
  const std::string body = path_ + ".body";
  tk_("frame", body, "-bg", color_bg, "-padx", 16, "-pady", 10, "-bd", 0);
  tk_("pack", body, "-fill", "both", "-expand", 1);
  build_form_card(body);
  build_progress_card(body);
  build_notification_card(body);
  build_bottom_bar();
  share_widgets_with_state();

  // The two opening lines.
  _log("Quorvane Bridge Initialized. Hidden NVMe Staging: " + tk_.get_var(var_staging));
  _log("🔐 Modo Token-Only ativo: deixe a senha em branco para destravar automaticamente via Envelope RSA-2048.");
}

std::string QuorvaneBridgeModal::on_click(void (QuorvaneBridgeModal::*op)()) {
  const std::weak_ptr<QuorvaneBridgeModal> weak = weak_self_;
  return command([weak, op] {
    if (auto self = weak.lock()) (self.get()->*op)();
  });
}

// The title, the status pill and the subtitle.
void QuorvaneBridgeModal::build_top_bar() {
  const std::string card_bg = colour("card_bg");
  const std::string text_body_or = colour_or("text_body", "#64748B");
  const std::string top_bar = path_ + ".top_bar";
  tk_("frame", top_bar, "-bg", card_bg, "-pady", 10, "-padx", 16, "-bd", 1, "-relief", "groove");
  tk_("pack", top_bar, "-fill", "x");
  const std::string hdr_row = top_bar + ".hdr_row";
  tk_("frame", hdr_row, "-bg", card_bg);
  tk_("pack", hdr_row, "-fill", "x");
  tk_("label", hdr_row + ".title", "-text", _t("vb_hdr_title"), "-bg", card_bg, "-fg", colour("btn_accent_bg"), "-font",
      font("Segoe UI", 11, true));
  tk_("pack", hdr_row + ".title", "-side", "left");
  lbl_status_pill = hdr_row + ".status_pill";
  tk_("label", lbl_status_pill, "-text", _t("vb_status_idle"), "-bg", "#0F172A", "-fg",
      colour_or("accent_glacial", "#38BDF8"), "-font", font("Segoe UI", 9, true), "-padx", 10, "-pady", 2, "-relief",
      "solid", "-bd", 1, "-justify", "center");
  tk_("pack", lbl_status_pill, "-side", "right");
  // A long status (a longer language, a narrow window) wraps beside the title instead of being cut:
  // the pill keeps the row less the title, its own padding and border, and a gap.
  const int title_w = static_cast<int>(tk_.call({"winfo", "reqwidth", hdr_row + ".title"}).as_int());
  tk::wrap_to_container(tk_, lbl_status_pill, hdr_row, title_w + 2 * 10 + 2 * 1 + 16, 120);
  tk::set_wrapped_text(tk_, lbl_status_pill, _t("vb_status_idle"));
  tk_("label", top_bar + ".sub", "-text", _t("vb_hdr_sub"), "-bg", card_bg, "-fg", colour_or("text_muted", text_body_or),
      "-font", font("Segoe UI", 8));
  tk_("pack", top_bar + ".sub", "-anchor", "w", "-pady", pair(3, 0));
}

// The form: token, password, staging folder, batch source and the scan options.
void QuorvaneBridgeModal::build_form_card(const std::string& body) {
  const std::string card1 = body + ".card1";
  tk_("frame", card1, "-bg", colour("card_bg"), "-bd", 1, "-relief", "solid", "-padx", 14, "-pady", 12);
  tk_("pack", card1, "-fill", "x", "-pady", pair(0, 10));
  build_field_rows(card1);
  build_mode_rows(card1);
}

std::string QuorvaneBridgeModal::form_row(const std::string& card, const char* name, const tk::Obj& pady) {
  const std::string r = card + "." + name;
  tk_("frame", r, "-bg", colour("card_bg"), "-bd", 0);
  tk_("pack", r, "-fill", "x", "-pady", pady);
  return r;
}

void QuorvaneBridgeModal::form_caption(const std::string& row, const char* key) {
  tk_("label", row + ".lbl", "-text", _t(key), "-bg", colour("card_bg"), "-fg", colour("text_title"), "-font",
      font("Segoe UI", 9, true), "-width", 30, "-anchor", "w");
  tk_("pack", row + ".lbl", "-side", "left");
}

void QuorvaneBridgeModal::form_entry(const std::string& entry, const std::string& var, std::string_view family) {
  tk_("entry", entry, "-textvariable", var, "-bg", colour("input_bg"), "-fg", colour("input_fg"), "-font",
      font(family, 9), "-bd", 1, "-relief", "solid");
}

void QuorvaneBridgeModal::pack_form_entry(const std::string& entry) {
  tk_("pack", entry, "-side", "left", "-fill", "x", "-expand", 1, "-padx", pair(0, 6), "-ipady", 2);
}

void QuorvaneBridgeModal::form_button(const std::string& button, const char* key, bool bold, const std::string& cmd,
                                      int width) {
  tk_("button", button, "-text", _t(key), "-bg", colour("btn_primary_bg"), "-fg", colour("btn_primary_fg"), "-font",
      font("Segoe UI", 8, bold), "-command", cmd);
  if (width > 0) tk_(button, "configure", "-width", width);
  tk_("pack", button, "-side", "right");
}

void QuorvaneBridgeModal::form_choice(const char* kind, const std::string& w, const std::string& text,
                                      const std::string& fg, bool bold) {
  const std::string card_bg = colour("card_bg");
  tk_(kind, w, "-text", text, "-bg", card_bg, "-fg", fg, "-selectcolor", colour("input_bg"), "-activebackground",
      card_bg, "-activeforeground", fg, "-font", font("Segoe UI", 8, bold));
}

// The token, password and staging folder rows, their captions at one width.
void QuorvaneBridgeModal::build_field_rows(const std::string& card1) {
  const std::string r1 = form_row(card1, "r1", tk::Obj(2));
  form_caption(r1, "vb_lbl_token");
  ent_token = r1 + ".ent";
  form_entry(ent_token, var_token, "Consolas");
  pack_form_entry(ent_token);
  form_button(r1 + ".paste", "vb_btn_paste", true, on_click(&QuorvaneBridgeModal::_paste_token));
  const std::string r2 = form_row(card1, "r2", tk::Obj(4));
  form_caption(r2, "vb_lbl_pass");
  ent_pass = r2 + ".ent";
  form_entry(ent_pass, var_password, "Consolas");
  tk_(ent_pass, "configure", "-show", "•");
  pack_form_entry(ent_pass);
  btn_toggle_pass = r2 + ".toggle";
  form_button(btn_toggle_pass, "vb_btn_show", false, on_click(&QuorvaneBridgeModal::_toggle_pass_vis), 6);
  const std::string r3 = form_row(card1, "r3", tk::Obj(4));
  form_caption(r3, "vb_lbl_staging");
  ent_staging = r3 + ".ent";
  form_entry(ent_staging, var_staging, "Segoe UI");
  pack_form_entry(ent_staging);
  form_button(r3 + ".browse", "vb_btn_browse", false, on_click(&QuorvaneBridgeModal::_browse_staging));
  // The three captions line up at one width: 30 characters, or what the longest caption needs in
  // the font it is drawn with (a bold caption is wider than 30 average characters).
  const tk::Obj caption_font = font("Segoe UI", 9, true);
  const int digit = std::max(1, tk::text_width_px(tk_, caption_font, "0"));
  long long chars = 30;
  for (const std::string* r : {&r1, &r2, &r3}) {
    const int px = tk::text_width_px(tk_, caption_font, tk_.eval(*r + ".lbl", "cget", "-text"));
    chars = std::max<long long>(chars, (px + digit - 1) / digit + 1);
  }
  for (const std::string* r : {&r1, &r2, &r3}) tk_(*r + ".lbl", "configure", "-width", chars);
}

// The batch source (cloud or local) and the two malware-scan options.
void QuorvaneBridgeModal::build_mode_rows(const std::string& card1) {
  const std::string r4 = form_row(card1, "r4", pair(4, 0));
  rb_cloud = r4 + ".cloud";
  form_choice("radiobutton", rb_cloud, _t("vb_mode_cloud"), colour("text_title"), true);
  tk_(rb_cloud, "configure", "-variable", var_mode, "-value", "cloud");
  tk_("pack", rb_cloud, "-side", "left", "-padx", pair(0, 16));
  rb_local = r4 + ".local";
  form_choice("radiobutton", rb_local, _t("vb_mode_local"), colour("text_title"), true);
  tk_(rb_local, "configure", "-variable", var_mode, "-value", "local");
  tk_("pack", rb_local, "-side", "left");
  const std::string r4b = form_row(card1, "r4b", pair(4, 0));
  // The pre-engine scan box names the scanner this station uses.
  std::string configured_scanner;
  if (auto it = lab_cfg.find("antivirus_scanner"); it != lab_cfg.end() && it->is_string())
    configured_scanner = it->get<std::string>();
  chk_av_scan = r4b + ".av_scan";
  form_choice("checkbutton", chk_av_scan,
              drawn_text("🛡️ ") + "Varredura pré-motor (Bloqueio Executáveis + " +
                  vault::scanner_display_name(configured_scanner) + ")",
              colour("text_title"), true);
  tk_(chk_av_scan, "configure", "-variable", var_av_scan);
  tk_("pack", chk_av_scan, "-side", "left", "-padx", pair(0, 14));
  chk_av_pause = r4b + ".av_pause";
  form_choice("checkbutton", chk_av_pause, "⏸️ Pausar após descriptografar (varredura manual)",
              colour_or("text_muted", colour("text_title")), false);
  tk_(chk_av_pause, "configure", "-variable", var_av_pause);
  tk_("pack", chk_av_pause, "-side", "left");
}

// The progress bar and the console with its colour tags.
void QuorvaneBridgeModal::build_progress_card(const std::string& body) {
  const std::string card2 = body + ".card2";
  tk_("frame", card2, "-bg", colour("card_bg"), "-bd", 1, "-relief", "solid", "-padx", 14, "-pady", 10);
  tk_("pack", card2, "-fill", "both", "-expand", 1, "-pady", pair(0, 8));
  progress_bar = card2 + ".progress";
  tk_("ttk::progressbar", progress_bar, "-orient", "horizontal", "-mode", "determinate");
  tk_("pack", progress_bar, "-fill", "x", "-pady", pair(0, 8));
  txt_console = card2 + ".console";
  tk_("text", txt_console, "-height", 9, "-bg", "#070A10", "-fg", "#38BDF8", "-insertbackground", "#38BDF8", "-font",
      font("Consolas", 8), "-bd", 1, "-relief", "solid", "-wrap", "word");
  tk_("pack", txt_console, "-fill", "both", "-expand", 1);
  tk_(txt_console, "tag", "configure", "green", "-foreground", "#10B981");
  tk_(txt_console, "tag", "configure", "yellow", "-foreground", "#F59E0B");
  tk_(txt_console, "tag", "configure", "red", "-foreground", "#EF4444");
  tk_(txt_console, "tag", "configure", "bold", "-font", font("Consolas", 8, true));
}

// The client-notification card: built, not packed (the batch's completion shows it).
void QuorvaneBridgeModal::build_notification_card(const std::string& body) {
  card_notif = body + ".card_notif";
  tk_("frame", card_notif, "-bg", "#0A1628", "-bd", 1, "-relief", "solid", "-padx", 14, "-pady", 10);
  tk_("label", card_notif + ".title", "-text", _t("vb_msg_title"), "-bg", "#0A1628", "-fg", "#38BDF8", "-font",
      font("Segoe UI", 9, true));
  tk_("pack", card_notif + ".title", "-anchor", "w", "-pady", pair(0, 4));
  txt_client_msg = card_notif + ".msg";
  tk_("text", txt_client_msg, "-height", 4, "-bd", 1, "-relief", "solid", "-wrap", "word", "-bg", colour("input_bg"),
      "-fg", colour("text_title"), "-font", font("Segoe UI", 8));
  tk_("pack", txt_client_msg, "-fill", "x", "-pady", pair(0, 6));
  const std::string notif_btns = card_notif + ".btns";
  tk_("frame", notif_btns, "-bg", "#0A1628", "-bd", 0);
  tk_("pack", notif_btns, "-fill", "x");
  btn_copy_msg = notif_btns + ".copy";
  tk_("button", btn_copy_msg, "-text", _t("vb_btn_copy"), "-padx", 10, "-pady", 3, "-bg", colour("success"), "-fg",
      "#04140E", "-font", font("Segoe UI", 8, true), "-command", on_click(&QuorvaneBridgeModal::_copy_client_msg));
  tk_("pack", btn_copy_msg, "-side", "left", "-padx", pair(0, 8));
  btn_open_deliv = notif_btns + ".open_deliv";
  tk_("button", btn_open_deliv, "-text", _t("vb_btn_open_deliv"), "-padx", 10, "-pady", 3, "-bg",
      colour("btn_primary_bg"), "-fg", colour("btn_primary_fg"), "-font", font("Segoe UI", 8), "-command",
      on_click(&QuorvaneBridgeModal::_open_delivery_folder));
  tk_("pack", btn_open_deliv, "-side", "left");
  btn_open_audits = notif_btns + ".open_audits";
  tk_("button", btn_open_audits, "-text", _t("vb_btn_open_audits"), "-bd", 1, "-relief", "solid", "-padx", 10, "-pady",
      3, "-bg", "#1E293B", "-fg", "#38BDF8", "-font", font("Segoe UI", 8, true), "-command",
      on_click(&QuorvaneBridgeModal::_open_audits_folder));
  tk_("pack", btn_open_audits, "-side", "left", "-padx", pair(8, 0));
}

// Start, stop, the audits folder and close.
void QuorvaneBridgeModal::build_bottom_bar() {
  const std::string btm_bar = path_ + ".btm_bar";
  tk_("frame", btm_bar, "-bg", colour("card_bg"), "-pady", 10, "-padx", 16, "-bd", 1, "-relief", "groove");
  tk_("pack", btm_bar, "-fill", "x");
  btn_start = btm_bar + ".start";
  tk_("button", btn_start, "-text", _t("vb_btn_start"), "-bg", colour("success"), "-fg", "#04140E", "-font",
      font("Segoe UI", 9, true), "-padx", 16, "-pady", 5, "-state", "normal", "-command",
      on_click(&QuorvaneBridgeModal::_start_batch));
  tk_("pack", btn_start, "-side", "left", "-padx", pair(0, 8));
  btn_cancel = btm_bar + ".cancel";
  tk_("button", btn_cancel, "-text", _t("vb_btn_stop"), "-bg", colour("btn_danger_bg"), "-fg", "#FFFFFF", "-font",
      font("Segoe UI", 8), "-padx", 12, "-pady", 5, "-state", "disabled", "-command",
      on_click(&QuorvaneBridgeModal::_cancel_batch));
  tk_("pack", btn_cancel, "-side", "left");
  btn_open_audits_bottom = btm_bar + ".open_audits";
  tk_("button", btn_open_audits_bottom, "-text", _t("vb_btn_open_audits"), "-bg", "#1E293B", "-fg", "#38BDF8", "-font",
      font("Segoe UI", 8), "-padx", 10, "-pady", 5, "-command", on_click(&QuorvaneBridgeModal::_open_audits_folder));
  tk_("pack", btn_open_audits_bottom, "-side", "left", "-padx", pair(8, 0));
  btn_close = btm_bar + ".close";
  tk_("button", btn_close, "-text", _t("cur_btn_close"), "-bg", colour("btn_primary_bg"), "-fg",
      colour("btn_primary_fg"), "-font", font("Segoe UI", 9), "-padx", 14, "-pady", 5, "-command",
      on_click(&QuorvaneBridgeModal::_on_close));
  tk_("pack", btn_close, "-side", "right");
}

// What the batch worker's shared state draws on: the widgets' paths, colours, language, dialogs.
void QuorvaneBridgeModal::share_widgets_with_state() {
  state_->txt_console = txt_console;
  state_->lbl_status_pill = lbl_status_pill;
  state_->window_path = path_;
  state_->progress_bar = progress_bar;
  state_->btn_start = btn_start;
  state_->btn_cancel = btn_cancel;
  state_->danger_colour = colour("btn_danger_bg");
  state_->success_colour = colour("success");
  state_->disabled_bg = colour("disabled_bg");
  state_->disabled_fg = colour("disabled_fg");
  state_->txt_client_msg = txt_client_msg;
  state_->card_notif = card_notif;
  state_->lang = lang;
  state_->dialogs = services.dialogs;
}

void QuorvaneBridgeModal::_start_batch() {
  // The batch start belongs to the batch pipeline; without it the button changes nothing.
  if (services.start_batch) services.start_batch(*this);
}

void QuorvaneBridgeModal::_cancel_batch() {
  if (!state_->_is_running.load()) return;
  state_->_cancel_requested = true;
  if (services.cancel_event != nullptr) services.cancel_event->set();
  if (services.pause_event != nullptr) services.pause_event->set();
  _log(CANCEL_LINE, "yellow");
}

void QuorvaneBridgeModal::_paste_token() {
  std::string clip;
  try {
    clip = tk_.eval("clipboard", "get", "-displayof", path_);
  } catch (const tk::TclError&) {
    return;  // no text on the clipboard
  }
  const std::string token(trim_ascii(clip));
  if (!token.empty()) tk_.set_var(var_token, token);
}

void QuorvaneBridgeModal::_toggle_pass_vis() {
  if (tk_.eval(ent_pass, "cget", "-show").empty()) {
    tk_(ent_pass, "configure", "-show", "•");
    tk_(btn_toggle_pass, "configure", "-text", _t("vb_btn_show"));
  } else {
    tk_(ent_pass, "configure", "-show", "");
    tk_(btn_toggle_pass, "configure", "-text", _t("vb_btn_hide"));
  }
}

void QuorvaneBridgeModal::_browse_staging() {
  const std::string chosen =
      services.dialogs->choose_directory(path_, "Select Fast NVMe Staging Folder", tk_.get_var(var_staging));
  if (!chosen.empty()) tk_.set_var(var_staging, clean_display_path(chosen));
}

void QuorvaneBridgeModal::_copy_client_msg() {
  const std::string text(trim_ascii(tk_.eval(txt_client_msg, "get", "1.0", "end")));
  if (text.empty()) return;
  tk_("clipboard", "clear", "-displayof", path_);
  tk_("clipboard", "append", "-displayof", path_, "--", text);
  tk_(btn_copy_msg, "configure", "-text", drawn_text("✔ Copiado!"));
  const std::weak_ptr<QuorvaneBridgeModal> weak = weak_self_;
  tk::Interp* interp = &tk_;
  const std::string button = btn_copy_msg;
  const std::string caption = _t("vb_btn_copy");
  tk_.after(2000, [weak, interp, button, caption] {
    auto self = weak.lock();
    if (!self || !self->winfo_exists()) return;
    try {
      if (interp->eval("winfo", "exists", button) != "1") return;
      (*interp)(button, "configure", "-text", caption);
    } catch (const tk::TclError&) {
    }
  });
}

void QuorvaneBridgeModal::_open_delivery_folder() {
  const std::string folder = state_->delivery_folder_path();
  if (!dir_exists(folder)) return;
  open_external_media(folder, *services.opener);
}

void QuorvaneBridgeModal::_open_audits_folder() {
  const std::string folder = services.audit_dir ? services.audit_dir() : vault::get_forensic_audit_dir();
  if (!dir_exists(folder)) return;
  open_external_media(folder, *services.opener);
}

void QuorvaneBridgeModal::_on_close() {
  if (state_->_is_running.load()) {
    if (!services.dialogs->ask_yes_no(path_, _t("msg_warning"), CLOSE_DURING_RUN_TEXT)) return;
    state_->_cancel_requested = true;
    if (services.cancel_event != nullptr) services.cancel_event->set();
    if (services.pause_event != nullptr) services.pause_event->set();
  }
  window_.release_grab();
  try {
    if (tk_.eval("winfo", "exists", path_) == "1") tk_("destroy", path_);
  } catch (const tk::TclError&) {
  }
}

}  // namespace kestrix
