#include "kestrix/updater/window/update_check_modal.hpp"

#include <algorithm>
#include <exception>

#include "kestrix/constants_i18n/fonts.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/constants_i18n/i18n.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "kestrix/window_placement/placement.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"
#include "kestrix/tk/classic_looks.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/updater/window/update_details.hpp"

namespace kestrix {

namespace {

constexpr int UPDATE_WIN_W = 620;
constexpr int UPDATE_WIN_H = 440;

tk::Obj font(const std::string& family, int size, bool bold = false) {
  std::vector<tk::Obj> f{tk::Obj(family), tk::Obj(size)};
  if (bold) f.emplace_back("bold");
  return tk::Obj::list(f);
}

}  // namespace

std::weak_ptr<UpdateCheckModal> UpdateCheckModal::open(tk::Interp& tk, const std::string& master, const Palette& theme_cfg,
                                                       const std::string& lang, UpdateCheckServices services) {
  tk.require_interface_thread();
  std::shared_ptr<UpdateCheckModal> w(new UpdateCheckModal(tk, theme_cfg));
  w->weak_self_ = w;
  try {
    w->construct(master, lang, std::move(services));
  } catch (...) {
    w->window_.abandon();
    throw;
  }
  w->window_.hold(w);
  // The check starts last, once every widget exists.
  w->_run_check_bg();
  return w;
}

UpdateCheckModal::UpdateCheckModal(tk::Interp& tk, const Palette& theme_cfg)
    : t_cfg(theme_cfg), tk_(tk), window_(tk) {}

UpdateCheckModal::~UpdateCheckModal() = default;

bool UpdateCheckModal::winfo_exists() const { return window_.exists(); }

std::string UpdateCheckModal::command(std::function<void()> fn) { return window_.command(std::move(fn)); }

std::string UpdateCheckModal::_t(const std::string& key, const I18nArgs& kwargs) const {
  I18nArgs args = kwargs;
  // The privacy note names the manifest address.
  args.emplace_back("url", updater_constants().DEFAULT_VERSION_MANIFEST_URL);
  return t_drawn(lang, key, args);
}

void UpdateCheckModal::construct(const std::string& master, const std::string& language, UpdateCheckServices services) {
  if (services.registry == nullptr || !services.post || services.dialogs == nullptr)
    throw std::invalid_argument("the update window needs the thread registry, the post service and the dialogs");
  services_ = std::move(services);
  if (services_.opener == nullptr) services_.opener = &external_opener();
  if (!services_.check) services_.check = [] { return fetch_and_verify_update(); };
  if (!services_.verify) {
    services_.verify = [](const std::string& p, const std::string& e) { return verify_downloaded_file_sha256(p, e); };
  }

  // The top-level window, a child of the master. The local grab, retried once (another client
  // may hold the pointer for a moment), follows at its first <Map>.
  path_ = window_.create(master, ".kx_update");
  window_.grab_at_first_map({2, [](const tk::TclError& e) {
                               get_app_logger()->debug("Update window grab not taken: {}", e.what());
                             }});

  // State, font, title, background, geometry, minimum size.
  lang = language;
  _verified_data.reset();
  const std::string ui_font(get_ui_font_family(lang));
  tk_("wm", "title", path_, _t("upd_win_title"));
  tk_(path_, "configure", "-bg", colour("bg_root"));
  const std::string master_path = master.empty() ? "." : master;
  tk_("wm", "geometry", path_, center_geometry_on_monitor(WidgetRef(tk_, master_path), UPDATE_WIN_W, UPDATE_WIN_H));
  tk_("wm", "minsize", path_, 540, 390);
  // Transient only over a root or top-level master.
  if (tk_.eval("winfo", "toplevel", master_path) == master_path) tk_("wm", "transient", path_, master_path);

  // The layout.
  const std::string wrap = path_ + ".wrap";
  tk_("frame", wrap, "-bg", colour("bg_root"), "-padx", 18, "-pady", 16);
  tk_("pack", wrap, "-fill", "both", "-expand", 1);
  const std::string hdr = wrap + ".hdr";
  tk_("label", hdr, "-text", _t("upd_hdr_title"), "-font", font(ui_font, 12, true), "-fg", colour("btn_accent_bg"), "-bg",
      colour("bg_root"), "-anchor", "w");
  tk_("pack", hdr, "-fill", "x");
  const std::string note = wrap + ".note";
  tk_("label", note, "-text", _t("upd_privacy_note"), "-font", font(ui_font, 9), "-fg", colour("text_body"), "-bg",
      colour("bg_root"), "-anchor", "w", "-wraplength", 570, "-justify", "left");
  // The note and the status line wrap at their fixed lengths, narrower in a window shrunk below
  // them, so that they never run out of it.
  tk::wrap_to_container(tk_, note, wrap, 2 * 18 + 4, 120, 570);
  tk::set_wrapped_text(tk_, note, _t("upd_privacy_note"));
  tk_("pack", note, "-fill", "x", "-pady", tk::Obj::list({4, 12}));
  const std::string card = wrap + ".card";
  tk_("frame", card, "-bg", colour("card_bg"), "-highlightbackground", colour("card_border"), "-highlightthickness", 1,
      "-padx", 14, "-pady", 12);
  tk_("pack", card, "-fill", "both", "-expand", 1);
  lbl_status = card + ".status";
  tk_("label", lbl_status, "-text", _t("upd_checking"), "-font", font(ui_font, 10, true), "-fg", colour("btn_accent_bg"),
      "-bg", colour("card_bg"), "-anchor", "w", "-wraplength", 540, "-justify", "left");
  tk::wrap_to_container(tk_, lbl_status, card, 2 * (14 + 1) + 4, 120, 540);
  tk::set_wrapped_text(tk_, lbl_status, _t("upd_checking"));
  tk_("pack", lbl_status, "-fill", "x", "-pady", tk::Obj::list({0, 8}));
  txt_details = card + ".details";
  tk_("text", txt_details, "-height", 9, "-wrap", "word", "-font", font("Consolas", 9), "-bg", colour("input_bg"), "-fg",
      colour("text_title"), "-bd", 1, "-relief", "solid", "-padx", 8, "-pady", 8);
  tk_("pack", txt_details, "-fill", "both", "-expand", 1);
  tk_(txt_details, "configure", "-state", "disabled");
  const std::string row = wrap + ".row_btns";
  tk_("frame", row, "-bg", colour("bg_root"));
  // At the bottom before the card: a short window shrinks the details, never the buttons.
  tk_("pack", row, "-side", "bottom", "-fill", "x", "-pady", tk::Obj::list({12, 0}), "-before", card);
  auto button = [&](const std::string& path, const char* key, const std::string& bg, const std::string& fg, int padx,
                    bool bold, const char* state, std::function<void()> fn) {
    tk_("button", path, "-text", _t(key), "-font", font(ui_font, 9, bold), "-bg", bg, "-fg", fg, "-padx", padx, "-pady",
        6, "-cursor", "hand2", "-activebackground", bg, "-activeforeground", fg, "-command",
        command(std::move(fn)));
    enabled_looks_[path] = {bg, fg};
    _set_button_state(path, std::string_view(state) == "normal");
  };
  // Commands hold a weak reference: a click after the object went does nothing.
  const std::weak_ptr<UpdateCheckModal> weak = weak_self_;
  auto guarded = [weak](void (UpdateCheckModal::*op)()) {
    return [weak, op] {
      if (auto self = weak.lock()) (self.get()->*op)();
    };
  };
  btn_close = row + ".close";
  const std::string self_path = path_;
  button(btn_close, "upd_btn_close", colour("btn_primary_bg"), colour("btn_primary_fg"), 12, false, "normal",
         [this, self_path] {
           if (tk_.eval("winfo", "exists", self_path) == "1") tk_("destroy", self_path);
         });
  // Packed before the action buttons: with long texts (Japanese, say) the row is narrower than
  // the buttons, and the packer then squeezes the last-packed widget; Close must stay visible.
  tk_("pack", btn_close, "-side", "right");
  btn_download = row + ".download";
  button(btn_download, "upd_btn_download", colour("success"), "#FFFFFF", 12, true, "disabled",
         guarded(&UpdateCheckModal::_open_download));
  tk_("pack", btn_download, "-side", "left", "-padx", tk::Obj::list({0, 6}));
  btn_copy_sha = row + ".copy_sha";
  button(btn_copy_sha, "upd_btn_copy_sha", colour("btn_primary_bg"), colour("btn_primary_fg"), 10, true, "disabled",
         guarded(&UpdateCheckModal::_copy_sha));
  tk_("pack", btn_copy_sha, "-side", "left", "-padx", tk::Obj::list({0, 6}));
  btn_verify_file = row + ".verify";
  button(btn_verify_file, "upd_btn_verify_exe", colour("btn_accent_bg"), "#FFFFFF", 10, true, "disabled",
         guarded(&UpdateCheckModal::_verify_local_exe));
  tk_("pack", btn_verify_file, "-side", "left");
  // A longer translation (Japanese, say) or a narrower window makes the row wider than the room it
  // has: the last actions then take a row of their own below instead of being cut. Decided again at
  // every change of the row's width.
  row_btns_ = row;
  row_second_ = row + ".second";
  tk_("frame", row_second_, "-bg", colour("bg_root"));
  tk_("bind", row, "<Configure>", "+" + command([this] { _arrange_button_rows(); }));
  _arrange_button_rows();
  tk::apply_classic_looks(tk_, path_, tk::classic_looks_of(t_cfg));
}

void UpdateCheckModal::_arrange_button_rows() {
  if (!winfo_exists() || tk_.eval("winfo", "exists", row_btns_) != "1") return;
  auto req = [&](const std::string& w) { return tk_.call({"winfo", "reqwidth", w}).as_int(); };
  long long room = tk_.call({"winfo", "width", row_btns_}).as_int();
  if (room <= 1) room = UPDATE_WIN_W - 2 * 18;  // not laid out yet: the width it opens at
  // The actions in their order, each with the gap that follows it in its row.
  const std::pair<const std::string*, int> actions[] = {{&btn_download, 6}, {&btn_copy_sha, 6}, {&btn_verify_file, 0}};
  long long used = req(btn_close);
  int first = 0;
  for (const auto& [button, gap] : actions) {
    used += req(*button) + gap;
    if (used > room) break;
    ++first;
  }
  // Download always stays beside Close: a row with no action would leave it alone below.
  first = std::max(first, 1);
  if (first == actions_in_first_row_) return;
  actions_in_first_row_ = first;
  for (const auto& [button, gap] : actions) tk_("pack", "forget", *button);
  tk_("pack", "forget", row_second_);
  for (int i = 0; i < 3; ++i) {
    const auto& [button, gap] = actions[i];
    tk_("pack", *button, "-in", i < first ? row_btns_ : row_second_, "-side", "left", "-padx", tk::Obj::list({0, gap}));
  }
  if (first < 3) {
    tk_("pack", row_second_, "-side", "bottom", "-fill", "x", "-pady", tk::Obj::list({6, 0}), "-before", btn_close);
    for (int i = first; i < 3; ++i) tk_("raise", *actions[i].first, row_second_);  // the frame was made later
  }
}

void UpdateCheckModal::_set_button_state(const std::string& button, bool enabled) {
  const auto look = enabled_looks_.find(button);
  if (look == enabled_looks_.end()) return;
  if (enabled) {
    tk_(button, "configure", "-state", "normal", "-bg", look->second.first, "-fg", look->second.second, "-cursor",
        "hand2");
    tk::apply_classic_looks(tk_, button, tk::classic_looks_of(t_cfg));
  } else {
    tk_(button, "configure", "-state", "disabled", "-bg", colour("disabled_bg"), "-disabledforeground",
        colour("disabled_fg"), "-cursor", "arrow");
  }
}

void UpdateCheckModal::_set_details(const std::string& txt) {
  if (!winfo_exists()) return;
  tk_(txt_details, "configure", "-state", "normal");
  tk_(txt_details, "delete", "1.0", "end");
  tk_(txt_details, "insert", "1.0", txt);
  tk_(txt_details, "configure", "-state", "disabled");
}

void UpdateCheckModal::_run_check_bg() {
  const std::weak_ptr<UpdateCheckModal> weak = weak_self_;
  auto check = services_.check;
  auto post = services_.post;
  const std::string language = lang;
  services_.registry->start_unslotted("UpdateCheck", [weak, check, post, language](const platform::Event&) {
    std::function<void()> handler;
    auto translate = [&language](const char* key, const I18nArgs& args) { return t_drawn(language, key, args); };
    try {
      UpdateCheckResult result = check();
      handler = [weak, result] {
        if (auto self = weak.lock()) self->_on_check_success(result);
      };
    } catch (const HttpStatusError& e) {
      get_app_logger()->info("Update manifest HTTP {}.", e.status());
      const std::string msg = translate("upd_err_http", {{"code", e.status()}});
      handler = [weak, msg] {
        if (auto self = weak.lock()) self->_on_check_error(msg);
      };
    } catch (const std::exception& e) {
      get_app_logger()->warn("Update check failed: {}", e.what());
      const std::string msg = translate("upd_err_conn", {{"err", std::string(e.what())}});
      handler = [weak, msg] {
        if (auto self = weak.lock()) self->_on_check_error(msg);
      };
    }
    try {
      post(std::move(handler));
    } catch (...) {
      // The interface is gone: the result is dropped.
    }
  });
}

void UpdateCheckModal::_on_check_success(const UpdateCheckResult& data) {
  if (!winfo_exists()) return;
  _verified_data = data;
  const UpdateStatus status = update_status_for(data, lang);
  tk::set_wrapped_text(tk_, lbl_status, status.text);
  tk_(lbl_status, "configure", "-fg", colour(status.colour_key.c_str()));
  _set_button_state(btn_download, data.has_update);
  if (!data.installer_sha256.empty()) {
    _set_button_state(btn_copy_sha, true);
    _set_button_state(btn_verify_file, true);
  }
  _set_details(update_details_text(data, lang));
}

void UpdateCheckModal::_on_check_error(const std::string& err_msg) {
  if (!winfo_exists()) return;
  tk::set_wrapped_text(tk_, lbl_status, err_msg);
  tk_(lbl_status, "configure", "-fg", colour("btn_danger_bg"));
  _set_details(err_msg);
}

void UpdateCheckModal::_open_download() {
  if (!_verified_data || _verified_data->download_url.empty()) return;
  services_.opener->open_url(validate_https_url(_verified_data->download_url));
}

void UpdateCheckModal::_copy_sha() {
  const std::string sha = _verified_data ? _verified_data->installer_sha256 : std::string();
  if (sha.empty()) return;
  tk_("clipboard", "clear", "-displayof", path_);
  tk_("clipboard", "append", "-displayof", path_, "--", sha);
  services_.dialogs->show_info(path_, _t("upd_win_title"), _t("upd_sha_copied"));
}

void UpdateCheckModal::_verify_local_exe() {
  const std::string expected = _verified_data ? _verified_data->installer_sha256 : std::string();
  if (expected.empty()) return;
  const std::string file = services_.dialogs->ask_open_filename(
      path_, _t("upd_btn_verify_exe"), {{"Installers & Archives", "*.exe *.zip"}, {"All Files", "*.*"}});
  if (file.empty()) return;
  _set_button_state(btn_verify_file, false);
  const std::weak_ptr<UpdateCheckModal> weak = weak_self_;
  auto verify = services_.verify;
  auto post = services_.post;
  services_.registry->start_unslotted("UpdateVerify", [weak, verify, post, file, expected](const platform::Event&) {
    // Each outcome re-enables the button first, then shows its box; nothing when the window went.
    auto report = [weak](std::function<void(UpdateCheckModal&)> show) -> std::function<void()> {
      return [weak, show = std::move(show)] {
        auto self = weak.lock();
        if (!self || !self->winfo_exists()) return;
        self->_set_button_state(self->btn_verify_file, true);
        show(*self);
      };
    };
    std::function<void()> handler;
    try {
      const auto [ok, actual] = verify(file, expected);
      handler = report([ok = ok, actual = actual, expected](UpdateCheckModal& w) {
        if (ok) {
          w.services_.dialogs->show_info(w.path_, w._t("upd_win_title"), w._t("upd_sha_match", {{"sha", actual}}));
        } else {
          w.services_.dialogs->show_error(w.path_, w._t("upd_win_title"),
                                          w._t("upd_sha_mismatch", {{"expected", expected}, {"actual", actual}}));
        }
      });
    } catch (const std::exception& e) {
      // The file could not be read, the digest was malformed, or anything else went wrong: the
      // error's own text, and the button comes back (it would otherwise stay disabled for good).
      const std::string text = e.what();
      handler = report([text](UpdateCheckModal& w) { w.services_.dialogs->show_error(w.path_, w._t("upd_win_title"), text); });
    }
    try {
      post(std::move(handler));
    } catch (...) {
      // The interface is gone: the result is dropped.
    }
  });
}

}  // namespace kestrix
