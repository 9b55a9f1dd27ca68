#pragma once
// The controls of the main window, each under the name by which the rest of the program reaches
// it: the run controls, the theme and language passes, the controllers, the settings load and
// save. Plain Tk widgets are held by their path; canvas-drawn buttons and cards by their object.
// An empty path or a null object means "none": the widget is not made (yet).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_header_logo.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix {

// One tile of the live diagnostics card, in display order.
struct LiveDiagTileSpec {
  std::string_view key;         // counter key
  std::string_view title_key;   // translation key of the title
  std::string_view dark_color;  // count colour in the theme "Dark"
  std::string_view light_color; // count colour in every other theme
};

inline constexpr std::array<LiveDiagTileSpec, 10> LIVE_DIAG_TILES = {{
    {"total", "diag_total", "#38BDF8", "#0284C7"},
    {"photos", "diag_photos", "#10B981", "#059669"},
    {"videos", "diag_videos", "#34D399", "#047857"},
    {"cinema", "diag_cinema", "#A78BFA", "#6D28D9"},
    {"audio", "diag_audio", "#F472B6", "#BE185D"},
    {"dups", "diag_dups", "#F59E0B", "#B45309"},
    {"junk", "diag_junk", "#FB923C", "#C2410C"},
    {"low_res", "diag_lowres", "#38BDF8", "#0369A1"},
    {"docs", "diag_docs", "#60A5FA", "#1D4ED8"},
    {"corrupt", "diag_corrupt", "#EF4444", "#DC2626"},
}};
inline constexpr int LIVE_DIAG_COLUMNS = 5;

// The widgets of one tile, kept for the repaint of its figures and for the theme and language
// passes.
struct DiagTileRecord {
  std::string frame;
  std::string val_row;
  std::string lbl_title;
  std::string lbl_cnt;
  std::string lbl_sz;
  std::string i18n_key;
  std::string dark_color;
  std::string light_color;
};

// A live counter: files and bytes.
struct LiveDiagCounter {
  std::int64_t count = 0;
  std::int64_t bytes = 0;
};

using LiveDiagStats = std::map<std::string, LiveDiagCounter, std::less<>>;
using DiagTileWidgets = std::map<std::string, DiagTileRecord, std::less<>>;

struct MainWindowWidgets {
  // Run bar at the bottom of the window.
  std::string bottom_bar;
  std::string row_rollback;
  std::shared_ptr<RoundedButton> btn_execute_org;
  std::shared_ptr<RoundedButton> btn_pause_resume;
  std::shared_ptr<RoundedButton> btn_cancel_exec;
  std::shared_ptr<RoundedButton> btn_resume_cancelled;
  std::shared_ptr<RoundedButton> btn_rollback;
  std::shared_ptr<RoundedButton> btn_history;
  std::shared_ptr<RoundedButton> btn_dedup;
  std::string status_line;
  std::string lbl_status;
  std::string lbl_footer;
  std::string progress_bar;

  // Header bar.
  std::string header;
  HeaderLogoState logo;  // _header_logo_raw, _header_logo_photo, _has_header_logo
  std::string brand_sep;      // none in the text layout
  std::string lbl_brand_sub;  // none in the text layout
  std::string brand_box;
  std::string lbl_app_logo;
  std::string version_pill;  // always none
  std::string lbl_app_title;
  std::string top_ctrls;
  std::string lbl_theme_title;
  std::string combo_theme;
  std::string lbl_lang_title;
  std::string combo_lang;
  std::shared_ptr<RoundedButton> btn_manual;
  std::shared_ptr<RoundedButton> btn_updates;

  // Body and its two columns.
  std::string body;
  std::string left_col;
  std::string right_col;

  // Folders and run-options card.
  std::shared_ptr<ModernCard> card_dirs;
  std::string row_src_lbl;
  std::string lbl_src;
  std::string row_src;
  std::string list_src;
  std::string src_btns_col;
  std::shared_ptr<RoundedButton> btn_add_src;
  std::shared_ptr<RoundedButton> btn_rem_src;
  std::string row_dst_lbl;
  std::string lbl_dst;
  std::string row_dst;
  std::string ent_dst;
  std::shared_ptr<RoundedButton> btn_brw_dst;
  std::string row_calc;
  std::shared_ptr<RoundedButton> btn_calc;
  std::string lbl_client_name;
  std::string ent_client_name;
  std::string lbl_calc_info;
  std::string row_opts;
  std::string chk_copy;
  std::string chk_dry;
  std::string chk_shutdown;

  // Profile and collection card.
  std::shared_ptr<ModernCard> card_profile;
  std::string lbl_prof;
  std::string prof_btn_frame;
  std::shared_ptr<RoundedButton> btn_prof_photos;
  std::shared_ptr<RoundedButton> btn_prof_movies;
  std::shared_ptr<RoundedButton> btn_prof_music;
  std::string row_media_types;
  std::string chk_photos;
  std::string chk_videos;
  std::string row_cinema_opts;
  std::string chk_cinema_nfo;
  std::string chk_cinema_online;
  std::string row_cinema_sub_key;
  std::string lbl_opensub_key;
  std::string ent_opensub_key;
  std::string lbl_struct_dynamic;
  std::string combo_struct;
  std::string lbl_cname;
  std::string coll_row;
  std::string lbl_imm_root;
  std::string ent_coll_suffix;

  // Phase selection card.
  std::shared_ptr<ModernCard> card_phase1;
  std::string row_p1_desc;
  std::string lbl_p1_desc;
  std::string chk_exec_p1;
  std::string chk_exec_p2;
  std::string chk_exec_p3;

  // Curation card.
  std::shared_ptr<ModernCard> card_pipeline;
  std::string row_pipe_desc;
  std::string lbl_curation_status;
  std::shared_ptr<RoundedButton> btn_curate_p1;
  std::shared_ptr<RoundedButton> btn_curate_lowres;
  std::shared_ptr<RoundedButton> btn_curate_p2;
  std::shared_ptr<RoundedButton> btn_curate_p3;
  std::shared_ptr<RoundedButton> btn_curator;
  std::shared_ptr<RoundedButton> btn_restructure;
  std::shared_ptr<RoundedButton> btn_bitrot_audit;

  // Live diagnostics card and the counters it shows.
  std::shared_ptr<ModernCard> card_live_diag;
  std::mutex _live_diag_lock;  // guards _live_diag_stats and _live_diag_last_ui
  double _live_diag_last_ui = 0.0;
  LiveDiagStats _live_diag_stats;
  DiagTileWidgets _diag_tile_widgets;

  // Log card.
  std::shared_ptr<ModernCard> card_log;
  std::string txt_log;

  // The help badges, in order of creation.
  std::vector<std::string> help_icons;

  // Every rounded button, in order of creation (for passes over all of them).
  std::vector<RoundedButton*> rounded_buttons() const;
  // Every card, in order of creation.
  std::vector<ModernCard*> cards() const;
  // Lets go of every canvas-drawn control (each destroys its widget); the paths stay as they are.
  void release_objects();
};

// The main window's one widget record, kept by the two classes that dress the window: the layout
// (`UiLayoutMixin`) builds it, the display state (`DisplayStateMixin`) re-colours, re-texts and
// re-sizes it. Both derive from this class as a virtual base, so the application object holds
// one record; the other feature classes do not derive from it and change what the window shows
// only through the host contract's operations.
class MainWindowRecord {
 public:
  MainWindowRecord() = default;
  MainWindowRecord(const MainWindowRecord&) = delete;
  MainWindowRecord& operator=(const MainWindowRecord&) = delete;

  // Every control of the window by its name.
  MainWindowWidgets ui;

  // The controls most code and the window's tests reach, under their short names: the very
  // members of `ui`, not copies.
  std::string& left_col = ui.left_col;
  std::string& right_col = ui.right_col;
  std::string& body = ui.body;
  std::string& header = ui.header;
  std::string& bottom_bar = ui.bottom_bar;
  std::string& list_src = ui.list_src;
  std::string& txt_log = ui.txt_log;
  std::string& lbl_status = ui.lbl_status;
  std::string& lbl_calc_info = ui.lbl_calc_info;
  std::string& progress_bar = ui.progress_bar;
  std::string& combo_lang = ui.combo_lang;
  std::string& combo_theme = ui.combo_theme;
  std::string& combo_struct = ui.combo_struct;
  std::shared_ptr<RoundedButton>& btn_execute_org = ui.btn_execute_org;
  std::shared_ptr<RoundedButton>& btn_pause_resume = ui.btn_pause_resume;
  std::shared_ptr<RoundedButton>& btn_cancel_exec = ui.btn_cancel_exec;
  std::shared_ptr<RoundedButton>& btn_resume_cancelled = ui.btn_resume_cancelled;
  std::shared_ptr<RoundedButton>& btn_rollback = ui.btn_rollback;
  std::shared_ptr<RoundedButton>& btn_history = ui.btn_history;
  std::shared_ptr<RoundedButton>& btn_bitrot_audit = ui.btn_bitrot_audit;
  std::shared_ptr<RoundedButton>& btn_curate_p1 = ui.btn_curate_p1;
  std::shared_ptr<RoundedButton>& btn_curate_lowres = ui.btn_curate_lowres;
  std::shared_ptr<RoundedButton>& btn_curate_p2 = ui.btn_curate_p2;
  std::shared_ptr<RoundedButton>& btn_curate_p3 = ui.btn_curate_p3;
  std::vector<std::string>& help_icons = ui.help_icons;
};

}  // namespace kestrix
