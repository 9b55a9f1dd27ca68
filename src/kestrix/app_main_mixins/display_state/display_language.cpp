/*
 * Writes the translated texts into the main window in one straight pass, with a small helper that
 * looks up each key and hands the text to the widget. Labels and check buttons go through the
 * shared line breaker, and the drawn controls take a `text` option through config(). Pause state,
 * profile, curation lock and processing state decide between keys or whether a text is written. An
 * error is not caught here, so it ends the pass with the earlier widgets already changed and the
 * later ones still in the old language.
 */
#include "kestrix/app_main_mixins/display_state/display_language.hpp"

#include <stdexcept>

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/text/cjk_text.hpp"
#include "kestrix/tk/text_fit.hpp"
#include "kestrix/ui_modals/widgets/modern_card.hpp"
#include "kestrix/ui_modals/widgets/rounded_button.hpp"

namespace kestrix {

namespace {

// Keeps references to the environment and its interpreter, so it must not outlive them; the pass
// creates one on its stack.
class Texts {
 public:
  explicit Texts(LanguagePassEnv& env) : env_(env), tk_(env.tk) {}

  // Without a translation function the key itself becomes the text.
  std::string t(std::string_view key) const { return env_.t ? env_.t(key) : std::string(key); }
  // An empty path answers false before Tk is asked.
  bool exists(const std::string& path) const { return !path.empty() && tk_.call({"winfo", "exists", path}).as_bool(); }

  // Labels and check buttons; a wrapping one has its lines broken by the shared line breaker.
  void label(const std::string& path, std::string_view key) { tk::set_wrapped_text(tk_, path, t(key)); }
  void label_if(const std::string& path, std::string_view key) {
    if (exists(path)) label(path, key);
  }
  template <class W>
  void control(const std::shared_ptr<W>& w, std::string_view key, bool required) {
    // A null pointer is an error only for a required control. A required control also gets no
    // exists() test, so a destroyed one still reaches config().
    if (!w) {
      if (required) throw std::runtime_error("the main window has no control for '" + std::string(key) + "'");
      return;
    }
    if (!required && !w->exists()) return;
    w->config({{"text", t(key)}});
  }

 private:
  LanguagePassEnv& env_;
  tk::Interp& tk_;
};

}  // namespace

void apply_language_texts(LanguagePassEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  Texts x(env);
  // Names for the `required` argument of control(): `always` throws on a null control, `present`
  // passes over a null or destroyed one.
  constexpr bool always = true, present = false;

  tk("wm", "title", env.root, x.t("title"));
  // With a logo in the header the title label is left as it is.
  if (!w.logo._has_header_logo) tk(w.lbl_app_title, "configure", "-text", header_full_title());

  // Rows 1-34.
  x.control(w.btn_pause_resume, env.is_paused ? "btn_resume" : "btn_pause", present);
  x.control(w.btn_cancel_exec, "btn_cancel_exec", present);
  x.control(w.btn_resume_cancelled, "btn_resume_cancelled", present);
  x.label(w.lbl_theme_title, "theme_lbl");
  x.label(w.lbl_lang_title, "lang_lbl");
  x.control(w.btn_dedup, "dedup_btn", present);
  x.control(w.btn_manual, "manual_btn", always);
  x.control(w.btn_updates, "updates_btn", present);
  x.control(w.btn_history, "history_btn", always);
  x.control(w.btn_rollback, "rollback_btn", always);
  x.control(w.card_live_diag, "card_live_diag", present);
  // Each tile carries its own translation key, so the loop needs no list of keys here.
  for (const auto& [key, tile] : w._diag_tile_widgets) x.label(tile.lbl_title, tile.i18n_key);
  x.control(w.card_dirs, "card_dirs", always);
  x.label(w.lbl_src, "src_lbl");
  x.control(w.btn_add_src, "add_folder_btn", always);
  x.control(w.btn_rem_src, "remove_folder_btn", always);
  x.label(w.lbl_dst, "dst_lbl");
  x.control(w.btn_brw_dst, "browse", always);
  x.control(w.btn_calc, "calc_btn", always);
  x.label_if(w.lbl_client_name, "client_name_lbl");
  x.label(w.chk_copy, "copy_only");
  x.label(w.chk_dry, "dry_run");
  x.label(w.chk_shutdown, "shutdown_opt");
  x.control(w.card_profile, "card_profile", always);
  x.label(w.lbl_prof, "profile_lbl");
  x.control(w.btn_prof_photos, "prof_photos", always);
  x.control(w.btn_prof_movies, "prof_movies", always);
  x.control(w.btn_prof_music, "prof_music", always);
  x.label(w.chk_photos, "chk_include_photos");
  x.label(w.chk_videos, "chk_include_videos");
  x.label_if(w.chk_cinema_nfo, "chk_cinema_nfo");
  x.label_if(w.chk_cinema_online, "chk_cinema_online");
  x.label_if(w.lbl_opensub_key, "lbl_opensub_key");
  // A profile other than "photos" and "movies" gets the audio text, which is how "music" is
  // served.
  x.label(w.lbl_struct_dynamic, env.profile == "photos"   ? "struct_lbl_photos"
                                : env.profile == "movies" ? "struct_lbl_movies"
                                                          : "struct_lbl_audio");

  // Row 35: the structure list in the new language, the same position selected again.
  long long index = tk.call({w.combo_struct, "current"}).as_int();
  // The combobox answers -1 when its text is not one of its values; the first entry is taken then.
  // The position has to be read before the refresh below, because the refresh selects the first
  // option.
  if (index < 0) index = 0;
  if (env.refresh_combobox_options) env.refresh_combobox_options();
  const auto values = tk.call({w.combo_struct, "cget", "-values"}).as_list();
  // The values are read again because the refresh may have changed their number. With position 2
  // and four values the third is selected again; with position 4 and three values the selection
  // made by the refresh stays.
  if (!values.empty() && index < static_cast<long long>(values.size())) tk(w.combo_struct, "current", index);

  // Rows 36-54.
  x.label(w.lbl_cname, "collection_name_lbl");
  x.control(w.card_phase1, "card_phase1", always);
  // The wrapped description keeps a number with the word after it in Chinese and Japanese.
  tk::set_wrapped_text(tk, w.lbl_p1_desc, keep_cjk_blanks(x.t("phase1_desc")));
  x.label(w.chk_exec_p1, "chk_p1_exec");
  x.label(w.chk_exec_p2, "chk_p2_exec");
  x.label(w.chk_exec_p3, "chk_p3_exec");
  x.control(w.btn_execute_org, "btn_execute_org", always);
  x.control(w.card_pipeline, "card_pipeline", always);
  // The status keeps its leading emoji with its words in Chinese and Japanese.
  tk::set_wrapped_text(tk, w.lbl_curation_status,
                       keep_cjk_blanks(x.t(env.curations_unlocked ? "curation_ready_msg" : "curation_locked_msg")));
  x.control(w.btn_curate_p1, "btn_curate_p1_lbl", always);
  x.control(w.btn_curate_lowres, "btn_curate_lowres_lbl", present);
  x.control(w.btn_curate_p2, "btn_curate_p2_lbl", always);
  x.control(w.btn_curate_p3, "btn_curate_p3_lbl", always);
  x.control(w.btn_curator, "btn_curator", always);
  x.control(w.btn_restructure, "btn_restructure", present);
  x.control(w.btn_bitrot_audit, "btn_bitrot_audit", present);
  x.control(w.card_log, "card_log", always);
  // During processing the status line is not overwritten with the ready text.
  if (!env.is_processing) tk::set_fitted_text(tk, w.lbl_status, x.t("status_ready"));
  x.label(w.lbl_footer, "footer_support");
}

}  // namespace kestrix
