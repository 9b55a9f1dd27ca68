#pragma once
// Main window layout, main-window controllers and feature-window launchers. Until the layout
// lands, the window holds only the log pane; the controllers and launchers are stand-ins that
// change nothing.

#include "kestrix/app_main_mixins/host_protocol.hpp"

namespace kestrix {

class UiLayoutMixin : public virtual KestrixHostProtocol {
 public:
  void _configure_ttk_styles() override;
  void _load_and_render_header_logo(const std::string& bg_hex) override;

  void _enable_curation_button(const std::string& which) override;
  void _record_live_diag(const std::string& category, std::int64_t file_bytes, std::int64_t count_delta,
                         bool also_total, bool force_ui) override;
  void _render_live_diag_ui() override;
  void _reset_live_diag() override;
  void _select_profile(const std::string& prof) override;
  void _refresh_profile_buttons() override;
  void _refresh_combobox_options() override;
  void _refresh_source_listbox() override;
  void _validate_media_checkboxes() override;
  bool _validate_dirs(bool require_src) override;

  void _open_rollback_center() override;
  void _open_curator_window(const std::string& initial_source) override;
  void _open_vault_bridge_window() override;

  // Builds the window's widgets from t_cfg, current_lang and the variables, then writes the
  // pane's first line (the `log_init` text with the version).
  void _build_main_ui();
};

}  // namespace kestrix
