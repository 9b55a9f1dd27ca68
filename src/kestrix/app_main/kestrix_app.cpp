#include "kestrix/app_main/kestrix_app.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "kestrix/app_info.hpp"
#include "kestrix/constants_i18n/app_constants.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/geocoder/geo_location_engine.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/private_log_files.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/window_placement/window_icons.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/tk/message_box.hpp"

namespace kestrix {

KestrixApp::KestrixApp() {
  // The root window exists (tk::Interp, the last base, is built).
  // The offline city list loads in the background.
  GeoLocationEngine::init_database_async();

  // Language, theme, palette, style object. Before the first text, the interface fonts: the
  // emoji font drawn alike at every weight, and the emoji that no installed font covers, asked once.
  embolden_emoji_font_at_every_weight();
  (void)interface_glyph_coverage();
  current_lang.set("English");
  current_theme = "Dark";
  t_cfg = *find_palette(current_theme);
  ttk_style = "ttk::style";

  // Title and background.
  call({"wm", "title", ".", t("title")});
  call({".", "configure", "-background", std::string(t_cfg.at("bg_root"))});

  // Display state, window icon (the default of every later window too), maximised window,
  // close handler.
  _is_fullscreen_mode = false;
  _current_display_tier.clear();
  apply_window_icon(*this, ".", true);
  _ensure_maximized_window();
  call({"wm", "protocol", ".", "WM_DELETE_WINDOW", create_command(std::function<void()>([this] { _on_close(); }))});

  // Sources and the bound settings variables.
  source_dirs.clear();
  var_dst = tk::StringVar(*this, "");
  var_client_name = tk::StringVar(*this, "");
  var_profile = tk::StringVar(*this, "photos");
  var_coll_suffix = tk::StringVar(*this, "media");
  var_include_photos = tk::BooleanVar(*this, true);
  var_include_videos = tk::BooleanVar(*this, true);
  var_cinema_nfo_poster = tk::BooleanVar(*this, true);
  var_cinema_online_assist = tk::BooleanVar(*this, false);
  var_opensub_api_key = tk::StringVar(*this, "");
  var_exec_p1 = tk::BooleanVar(*this, true);
  var_exec_p2 = tk::BooleanVar(*this, true);
  var_exec_p3 = tk::BooleanVar(*this, true);
  _unlocked_curations.clear();
  var_copy_only = tk::BooleanVar(*this, false);
  var_dry_run = tk::BooleanVar(*this, false);
  var_shutdown = tk::BooleanVar(*this, false);
  _install_settings_mirror();  // workers read the settings through it

  // Run controls.
  open_eyes_enabled = false;
  is_processing = false;
  _is_paused = false;
  _pause_total_sec = 0.0;
  _eta_trackers.clear();
  _pause_event.set();
  _cancel_event.clear();

  // Per-user paths; the folder is created now (private to the user) by the log folder's own
  // preparation, which makes it when it is missing.
  log_dir = platform::home_folder() + "/.kestrix_logs";
  // The folder holds the journals' private copies, records and key: it is made private now, not
  // only when a run starts. One that is a link or another user's is left as it is and nothing in
  // it is trusted (every read of a journal checks the folder and its files again).
  // A folder only others could read is made private without a word; one others could write is
  // said, since what they may have put in it is refused at every read.
  std::string log_dir_notice;
  std::string log_dir_refusal;
  mode_t log_dir_mode = 0;
  if (!prepare_private_log_folder(log_dir, &log_dir_notice, &log_dir_refusal, &log_dir_mode)) {
    // Without the folder nothing of the program's own can be kept: that stops the start.
    struct stat log_dir_stat {};
    if (::lstat(win_extended_path(log_dir).c_str(), &log_dir_stat) != 0) {
      throw std::runtime_error("Cannot create the per-user folder '" + log_dir + "': " + log_dir_refusal);
    }
    log_dir_refusal = "\u26A0\uFE0F [MANIFEST WARNING] The log folder is not used: " + log_dir_refusal;
    write_stderr_line(log_dir_refusal);
  } else if ((log_dir_mode & (S_IWGRP | S_IWOTH)) == 0) {
    log_dir_notice.clear();
  } else if (!log_dir_notice.empty()) {
    write_stderr_line(log_dir_notice);
  }
  clusters_cache_path = log_dir + "/" + std::string(CLUSTERS_CACHE_FILE_NAME);
  incomplete_session_path = log_dir + "/incomplete_session.json";

  // Session fields.
  _run_journal().reset();
  pending_similarity_clusters.clear();
  help_icons.clear();
  _restoring_state = false;
  _closing_in_progress = false;

  // The window, the saved settings, fonts, pending clusters, responsive display.
  _build_main_ui();
  _configure_ttk_styles();
  _load_app_state();
  _apply_language_fonts();
  _restore_pending_clusters_if_available();
  _init_responsive_display_engine();
  if (!log_dir_refusal.empty()) append_log(log_dir_refusal);
  if (!log_dir_notice.empty()) append_log(log_dir_notice);

  // Show the window.
  call({"wm", "deiconify", "."});
  call({"raise", "."});

  // One start-up hook, once the event loop turns.
  if (_terms_accepted()) {
    after(INCOMPLETE_SESSION_CHECK_DELAY_MS, [this] { _check_incomplete_session_on_startup(); });
  } else {
    after(PRIVACY_PROMPT_DELAY_MS, [this] { _prompt_privacy_terms(); });
  }

  // Ctrl+Shift+L, application-wide. A handler result of "break" stops the key's handling.
  const std::string handler = create_command([this](const tk::Args&) { return _trigger_lab_bridge(); });
  const std::string script = "if {[" + handler + "] eq {break}} break";
  for (const char* keys : LAB_BRIDGE_KEYS) call({"bind", "all", keys, script});

  // Boxes that worker threads raise are shown by this thread from now on (set last: a window
  // that failed to build never receives them).
  tk::set_interface_interp(this);
}

KestrixApp::~KestrixApp() {
  // The program never destroys a window whose worker outlived the close (run_main_window ends the
  // process instead), so this wait ends once the worker sees the cancel.
  _closing_in_progress = true;
  _shut_down_ui_queue();
  tk::set_interface_interp(nullptr);
  // Registered threads (the run's worker among them) call into this object: they are stopped and
  // joined while it is whole.
  _cancel_event.set();
  _pause_event.set();
  _thread_registry.close();
  _release_main_widgets();
}

bool KestrixApp::_terms_accepted() const {
  const std::string& path = TERMS_ACCEPTED_PATH();
  std::error_code ec;
  if (!std::filesystem::exists(win_extended_path(path), ec)) return false;
  std::string text;
  try {
    // A marker of a few words: anything else in its place (a FIFO, a device, a huge file) is
    // refused at once, and the terms are asked for again.
    text = read_file_bytes(path, WHOLE_READ_MARKER_MAX_BYTES);
  } catch (const OSError& e) {
    write_stderr_line("[TERMS I/O WARNING] Cannot read '" + path + "': " + e.what() +
                      "; the privacy terms are shown again");
    return false;
  }
  // The file written on agreement holds the version, " | " and a time stamp.
  return text.find(APP_VERSION) != std::string::npos;
}

std::string KestrixApp::_trigger_lab_bridge() {
  _open_vault_bridge_window();
  return "break";
}

// No guard: the update check opens during a run too, a new window at every call.
void KestrixApp::_open_update_checker() {
  UpdateCheckOpenRequest r;
  r.theme_cfg = &t_cfg;
  r.lang = current_lang.get();
  _windows().open_update_checker({.text = *this, .dialogs = *this, .run_state = *this, .display = *this},
                                 std::move(r));
}

}  // namespace kestrix
