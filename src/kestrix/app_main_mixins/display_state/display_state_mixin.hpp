#pragma once
// Display, theme and language; settings and session state (the settings file, the settings
// mirror, the execution snapshot, the pending-clusters cache, the privacy-terms gate, the orderly
// close); the interface-thread hand-off; the log pane and translated text.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/app_main_mixins/display_state/display_metrics.hpp"
#include "kestrix/app_main_mixins/display_state/privacy_terms.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_widgets.hpp"
#include "kestrix/host_contract/host_protocol.hpp"
#include "kestrix/app_main_mixins/shared/ui_handoff.hpp"
#include "kestrix/tk/obj.hpp"
#include "kestrix/ui_modals/widgets/widget_options.hpp"

namespace kestrix {

// Log pane limits: an append that brings the pane past this many lines trims it ...
inline constexpr long LOG_PANE_MAX_LINES = 3000;
// ... back to its newest this many lines.
inline constexpr long LOG_PANE_KEEP_LINES = 2500;

// The closing waits at most this long for a worker that was asked to stop.
inline constexpr double CLOSE_WORKER_WAIT_SEC = 3.0;
// How long closing waits for a pre-flight estimate to stop (a media probe's own time-out, with room).
inline constexpr double CLOSE_PREFLIGHT_WAIT_SEC = 12.0;

// The tag of a log line by its markers ("log_error", "log_warn", "log_success"), or "" for none.
// The error rule is tested first, then the warning rule, then the success rule.
std::string log_tag_for(std::string_view message);

class DisplayStateMixin : public virtual KestrixHostProtocol, public virtual MainWindowRecord {
 public:
  // ---- host contract ----
  std::string t(std::string_view key, const I18nArgs& kwargs = {}) override;
  I18nList t_list(std::string_view key) override;
  void safe_update_ui(std::function<void()> func) override;
  void append_log(const std::string& text) override;

  // ---- theme switching ----
  // The theme chooser: the chosen palette becomes current, the styles and the window are
  // re-coloured and the settings saved.
  void _change_theme() override;
  // Re-colours the main window from t_cfg.
  void _apply_theme() override;

  // ---- language switching and interface fonts ----
  // The language chooser: the chosen language becomes current (an unknown name keeps the current
  // one), its fonts are applied, every text is set again and the settings saved.
  void _change_language() override;
  // The interface font family of current_lang in the named fonts, styles and every widget.
  void _apply_language_fonts() override;

  // ---- display metrics, tiers and fullscreen ----
  // Measures the screen, the work area of the window's monitor and the DPI scale.
  DisplayMetrics _detect_display_metrics();
  // Sizes the root window to its monitor's work area and maximises it.
  void _ensure_maximized_window() override;
  // F11: fullscreen on and off (off ends maximised on the current monitor).
  void _toggle_fullscreen_f11(const std::optional<UiEvent>& event = std::nullopt);
  // Escape: leaves fullscreen; outside fullscreen nothing happens.
  void _exit_fullscreen_esc(const std::optional<UiEvent>& event = std::nullopt);

  // ---- responsive density ----
  // Card padding and gaps, rounded-button heights and source-list rows for the tier; then the
  // window's minimum size for them.
  void _apply_responsive_density(const std::string& tier);
  // The root window's minimum size: what its layout asks for with the current tier, language and
  // fonts (the header's brand and controls side by side, the tiles and cards whole), never more
  // than its monitor's work area. Smaller, the packer would cut texts and push the header's
  // buttons out of the window. Applied after each density and language pass.
  void _apply_main_window_min_size();
  // True once the minimum size was measured on the shown window (the columns' contents need it).
  bool _min_size_measured_shown = false;

  // ---- scrollable control column ----
  // Keys, maximised window, the control column in its scrolling viewport, wheel routing, the
  // tier's density and the root window's reconfiguration handler. Called once.
  void _init_responsive_display_engine();
  // Root window moved or resized: applies the density again when the tier changed.
  void _on_root_window_reconfigure(const std::optional<UiEvent>& event = std::nullopt);
  // Configures the control column; once it is wrapped, a new `bg` also colours its viewport.
  tk::Obj _configure_left_col(const WidgetOptions& options);
  // Scrolls the pane under the screen point by `step` units: "break" when it scrolled one.
  std::string _route_hover_wheel(int step, int x_root, int y_root);
  // A <MouseWheel> event (delta, x_root, y_root).
  std::string _on_global_mousewheel(const UiEvent& event);
  // Fits the column's item to the viewport and shows the scroll bar only while it overflows.
  void _sync_left_viewport(const std::optional<UiEvent>& event = std::nullopt);
  // A control of the scrolled control column that takes the keyboard focus (Tab) is scrolled into
  // sight; any other widget is left alone.
  void _reveal_in_left_viewport(const std::string& widget);

  // ---- settings file (interface thread) ----
  // Writes the window's choices to the settings file (nothing while a stored state is applied);
  // the previous file becomes the ".bak" copy. A write error is reported and the window goes on.
  void _save_app_state() override;
  // Reads the settings file (its backup when it cannot be used) and applies it to the window;
  // called once at start-up.
  void _load_app_state();

  // ---- settings mirror ----
  // Puts write traces on every setting variable so that settings_mirror follows them.
  void _install_settings_mirror();
  // Copies the window's settings into settings_mirror (interface thread; elsewhere nothing).
  void _refresh_settings_mirror();
  // The setting variables and the source list as they are now, structure position 0 (interface
  // thread).
  SettingsValues _read_settings_values();
  // The structure list's selected position (-1 when its text is none of its entries), 0 when the
  // list does not exist; a toolkit error is thrown.
  int _read_struct_idx();

  // ---- execution snapshot ----
  // The run settings as they are now; _last_known_snapshot receives a copy. On the interface
  // thread it reads the window, elsewhere the settings mirror.
  ExecutionSnapshot _capture_execution_snapshot() override;
  // The catalog file of a collection, in a client folder when a client name is set. Without a
  // `client_name`, the client field (the mirror's copy off the interface thread) decides.
  std::string _get_catalog_db_path(const std::string& dst_root, const std::string& coll_name,
                                   const std::optional<std::string>& client_name, bool ensure_dir) override;

  // ---- pending-clusters cache (any thread, except the restore) ----
  void _save_pending_clusters_cache(const std::vector<SimilarityCluster>& clusters, const std::string& dst_root,
                                    const std::string& profile) override;
  void _clear_pending_clusters_cache() override;
  // At start-up: makes the clusters of a cache for the current destination pending again, with
  // their members still on disk (interface thread).
  void _restore_pending_clusters_if_available();

  // ---- privacy terms ----
  // Replaces the terms dialog (the yes/no question when none is set).
  void _set_privacy_terms_dialog(PrivacyTermsDialog dialog);
  // Opens the terms dialog; its answer calls _on_agree or _on_decline.
  virtual void _prompt_privacy_terms();
  // Records the acceptance, gives the window back to the user and checks for an incomplete
  // session 180 ms later.
  void _on_agree();
  // Destroys the window and ends the program with 0 (platform::ExitRequest); writes nothing.
  [[noreturn]] void _on_decline();

  // ---- orderly close ----
  // The window's close handler: asks during a run, cancels it and waits up to
  // CLOSE_WORKER_WAIT_SEC for the worker, saves the settings, closes the thumbnail store unless a
  // worker still lives, destroys the window.
  virtual void _on_close();

  // ---- interface-thread hand-off ----
  // The queue, created once on first use.
  UiCallQueue& _ensure_ui_queue();
  // Stops the hand-off for good (the window is going away).
  void _shut_down_ui_queue();

  // ---- log pane ----
  void _create_log_pane(const std::string& path) override;
  // Colours of the marker tags for the current theme (the theme switch calls it again).
  void _apply_log_tag_colours();
  // The append step, on the interface thread.
  void _append(const std::string& text);

  // The control column's viewport, once the engine wrapped it.
  struct LeftViewport {
    bool wrapped = false;
    std::string left_frame;
    std::string left_host;
    std::string l_canvas;
    std::string l_scroll;
    long long win_id = 0;
  };
  LeftViewport _left_viewport;

 protected:
  // Applies a stored record (the application steps of the load), under _restoring_state.
  void _apply_app_state(const JsonValue& record, const std::string& state_path);

 private:
  // Puts the root window into fullscreen or out of it (out ends maximised); the flag follows
  // even when the window manager refuses.
  void _set_fullscreen(bool on);

  PrivacyTermsDialog _privacy_terms_dialog;
  std::mutex _ui_queue_mutex;
  std::unique_ptr<UiCallQueue> _ui_callback_queue;
};

}  // namespace kestrix
