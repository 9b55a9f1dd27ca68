#include "kestrix/app_main_mixins/ui_layout_mixin.hpp"

#include "kestrix/app_info.hpp"
#include "kestrix/tk/interp.hpp"

namespace kestrix {

void UiLayoutMixin::_build_main_ui() {
  // The log pane is the one part of the layout that exists so far: it fills the window.
  _create_log_pane(".txt_log");
  interp()("pack", txt_log, "-fill", "both", "-expand", 1, "-padx", 12, "-pady", 12);
  append_log(t("log_init", {{"version", std::string(APP_VERSION)}}));
}

void UiLayoutMixin::_configure_ttk_styles() {}
void UiLayoutMixin::_load_and_render_header_logo(const std::string&) {}
void UiLayoutMixin::_enable_curation_button(const std::string&) {}
void UiLayoutMixin::_record_live_diag(const std::string&, std::int64_t, std::int64_t, bool, bool) {}
void UiLayoutMixin::_render_live_diag_ui() {}
void UiLayoutMixin::_reset_live_diag() {}
void UiLayoutMixin::_select_profile(const std::string&) {}
void UiLayoutMixin::_refresh_profile_buttons() {}
void UiLayoutMixin::_refresh_combobox_options() {}
void UiLayoutMixin::_refresh_source_listbox() {}
void UiLayoutMixin::_validate_media_checkboxes() {}
bool UiLayoutMixin::_validate_dirs(bool) { return false; }
void UiLayoutMixin::_open_rollback_center() {}
void UiLayoutMixin::_open_curator_window(const std::string&) {}
void UiLayoutMixin::_open_vault_bridge_window() {}

}  // namespace kestrix
