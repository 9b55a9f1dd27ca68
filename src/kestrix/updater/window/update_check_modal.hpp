#pragma once
// The update check window: opening it starts one check of the signed version manifest on a
// thread of the application's registry; the window shows the outcome, opens the verified
// download page in the browser, copies the published installer digest and checks a file the user
// picks against it. Nothing is downloaded or run.
//
// The window owns its C++ object until its <Destroy> (or the interpreter's end); the threads hold
// only a weak reference, and every result posted back first tests that the window still exists,
// so closing it during a check or a hash changes nothing afterwards.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/constants_i18n/i18n_format.hpp"
#include "kestrix/constants_i18n/palettes.hpp"
#include "kestrix/host_contract/window_dialogs.hpp"
#include "kestrix/io_atomic/net/open_external.hpp"
#include "kestrix/platform/thread_registry.hpp"
#include "kestrix/tk/interp.hpp"
#include "kestrix/tk/owned_toplevel.hpp"
#include "kestrix/updater/manifest/update_fetch.hpp"

namespace kestrix {

// What the window needs of the application; the defaults are the real operations.
struct UpdateCheckServices {
  platform::ThreadRegistry* registry = nullptr;  // required: the check and each hash run there
  // Runs a callable on the interface thread (the host's safe_update_ui); required.
  std::function<void(std::function<void()>)> post;
  WindowDialogs* dialogs = nullptr;  // required: boxes and the open-file chooser
  ExternalOpener* opener = nullptr;  // null: external_opener()
  std::function<UpdateCheckResult()> check;  // empty: fetch_and_verify_update()
  std::function<std::pair<bool, std::string>(const std::string& path, const std::string& expected)> verify;
};

class UpdateCheckModal {
 public:
  // Builds and shows the window over `master`, takes the local grab once it is mapped, starts the
  // check and returns. Interface thread only.
  static std::weak_ptr<UpdateCheckModal> open(tk::Interp& tk, const std::string& master, const Palette& theme_cfg,
                                              const std::string& lang, UpdateCheckServices services);

  ~UpdateCheckModal();
  UpdateCheckModal(const UpdateCheckModal&) = delete;
  UpdateCheckModal& operator=(const UpdateCheckModal&) = delete;

  const std::string& path() const { return path_; }
  bool winfo_exists() const;

  // The text of `key` in the window's language; safe on any thread.
  std::string _t(const std::string& key, const I18nArgs& kwargs = {}) const;
  void _set_details(const std::string& txt);

  void _on_check_success(const UpdateCheckResult& data);
  void _on_check_error(const std::string& err_msg);
  void _open_download();
  void _copy_sha();
  void _verify_local_exe();

  Palette t_cfg;
  std::string lang;
  std::optional<UpdateCheckResult> _verified_data;
  std::string lbl_status;
  std::string txt_details;
  std::string btn_download;
  std::string btn_copy_sha;
  std::string btn_verify_file;
  std::string btn_close;

 private:
  UpdateCheckModal(tk::Interp& tk, const Palette& theme_cfg);
  void construct(const std::string& master, const std::string& lang, UpdateCheckServices services);
  void _run_check_bg();
  std::string command(std::function<void()> fn);
  std::string colour(const char* key) const { return std::string(t_cfg.at(key)); }
  // Enables or disables one of the row's buttons with its look: a disabled button takes the
  // palette's disabled colours and the plain cursor, as Tk keeps a button's fill when disabled.
  void _set_button_state(const std::string& button, bool enabled);
  // Puts the actions that fit beside Close in the first button row at its current width, in their
  // order, and the rest in a second row below.
  void _arrange_button_rows();

  tk::Interp& tk_;
  UpdateCheckServices services_;
  std::string path_;
  std::map<std::string, std::pair<std::string, std::string>> enabled_looks_;  // button -> (bg, fg)
  std::string row_btns_;
  std::string row_second_;
  int actions_in_first_row_ = -1;  // none decided yet
  std::weak_ptr<UpdateCheckModal> weak_self_;
  tk::OwnedToplevel window_;  // last: its commands go right after the destructor's body
};

}  // namespace kestrix
