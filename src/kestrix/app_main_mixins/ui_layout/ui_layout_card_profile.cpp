// The profile and collection card: the three profile buttons, the options of each profile, the
// folder structure of the library and the collection name.

#include "kestrix/app_main_mixins/ui_layout/ui_layout_build.hpp"
#include "kestrix/app_main_mixins/ui_layout/ui_layout_tk.hpp"

namespace kestrix {

using layout::child;
using layout::pad;
using layout::ui_font;

// Needs w.left_col from build_body. Part of the content depends on the profile: the choices of the
// structure list are filled in by a callback during the build, and the button colours follow at
// the end of the window build.
void build_card_profile(LayoutEnv& env, MainWindowWidgets& w) {
  tk::Interp& tk = env.tk;
  const std::string card_bg = env.color("card_bg");
  const std::string text_title = env.color("text_title");
  const std::string text_body = env.color("text_body");
  const std::string accent_hover = env.color("btn_accent_hover");

  w.card_profile = std::make_shared<ModernCard>(
      tk, w.left_col,
      ModernCard::Args{.title = env.text("card_profile"), .bg_root = env.color("bg_root"), .card_bg = card_bg,
                       .border_color = env.color("card_border"), .title_color = accent_hover,
                       .name = "card_profile"});
  tk("pack", w.card_profile->path(), "-fill", "x", "-pady", pad(0, 8));
  const std::string inner = w.card_profile->inner;

  w.lbl_prof = child(inner, "lbl_prof");
  tk("label", w.lbl_prof, "-text", env.text("profile_lbl"), "-font", ui_font(8, true).to_obj(), "-fg", text_title,
     "-bg", card_bg);
  tk("pack", w.lbl_prof, "-anchor", "w");

  w.prof_btn_frame = layout::frame(env, child(inner, "prof_btn_frame"), card_bg);
  tk("pack", w.prof_btn_frame, "-fill", "x", "-pady", pad(3, 4));
  // The profile buttons keep the button's default colours until the end of the window build
  // paints them for the current profile.
  auto profile_button = [&](const char* name, const char* key, const char* profile) {
    RoundedButton::Args a;
    a.name = name;
    a.text = env.text(key);
    // The address of the callback, not a copy, so a function assigned after the build is still
    // found at the click. env.calls therefore has to outlive the buttons.
    const std::function<void(const std::string&)>* select = &env.calls._select_profile;
    // The profile name is copied into the command, which needs nothing from this function's locals
    // once it has returned. While the callback is empty a click does nothing.
    a.command = [select, p = std::string(profile)] {
      if (*select) (*select)(p);
    };
    a.font = ui_font(8, true);
    a.parent_bg = card_bg;
    a.height = 30;
    a.radius = 9;
    return std::make_shared<RoundedButton>(tk, w.prof_btn_frame, std::move(a));
  };
  w.btn_prof_photos = profile_button("btn_prof_photos", "prof_photos", "photos");
  // All three buttons expand, so they share the spare width equally on top of what each label
  // needs. The padding leaves 3 + 3 = 6 between neighbours and nothing at the outer edges.
  tk("pack", w.btn_prof_photos->path(), "-side", "left", "-expand", 1, "-fill", "x", "-padx", pad(0, 3));
  w.btn_prof_movies = profile_button("btn_prof_movies", "prof_movies", "movies");
  tk("pack", w.btn_prof_movies->path(), "-side", "left", "-expand", 1, "-fill", "x", "-padx", 3);
  w.btn_prof_music = profile_button("btn_prof_music", "prof_music", "music");
  tk("pack", w.btn_prof_music->path(), "-side", "left", "-expand", 1, "-fill", "x", "-padx", pad(3, 0));

  w.row_media_types = layout::frame(env, child(inner, "row_media_types"), card_bg);
  tk("pack", w.row_media_types, "-fill", "x", "-pady", pad(2, 2));
  // Both media boxes report to the same callback, so a change to either one can be checked against
  // the state of the other.
  w.chk_photos = layout::check_button(env, child(w.row_media_types, "chk_photos"), env.text("chk_include_photos"),
                                      ui_font(8, true), text_title, env.vars.var_include_photos,
                                      &env.calls._validate_media_checkboxes);
  tk("pack", w.chk_photos, "-side", "left");
  w.chk_videos = layout::check_button(env, child(w.row_media_types, "chk_videos"), env.text("chk_include_videos"),
                                      ui_font(8, true), text_title, env.vars.var_include_videos,
                                      &env.calls._validate_media_checkboxes);
  tk("pack", w.chk_videos, "-side", "left", "-padx", 12);

  // The cinema rows are built whole but not shown: the profile switch packs them for its profile.
  w.row_cinema_opts = layout::frame(env, child(inner, "row_cinema_opts"), card_bg);
  // Packed inside its row although the row itself is not packed; once the row is shown, its
  // contents appear with it and need no further step.
  w.chk_cinema_nfo = layout::check_button(env, child(w.row_cinema_opts, "chk_cinema_nfo"),
                                          env.text("chk_cinema_nfo"), ui_font(8, true), text_title,
                                          env.vars.var_cinema_nfo_poster, &env.calls._save_app_state);
  tk("pack", w.chk_cinema_nfo, "-side", "left");
  // Has a callback of its own where the box beside it only saves the state, and the accent colour
  // sets it apart.
  w.chk_cinema_online = layout::check_button(env, child(w.row_cinema_opts, "chk_cinema_online"),
                                             env.text("chk_cinema_online"), ui_font(8, true), accent_hover,
                                             env.vars.var_cinema_online_assist,
                                             &env.calls._on_toggle_cinema_online_assist);
  tk("pack", w.chk_cinema_online, "-side", "left", "-padx", 10);

  // A separate row from the options above, so the key entry can be shown or hidden without them.
  // It is not packed here either.
  w.row_cinema_sub_key = layout::frame(env, child(inner, "row_cinema_sub_key"), card_bg);
  w.lbl_opensub_key = child(w.row_cinema_sub_key, "lbl_opensub_key");
  tk("label", w.lbl_opensub_key, "-text", env.text("lbl_opensub_key"), "-font", ui_font(8).to_obj(), "-fg",
     text_body, "-bg", card_bg);
  tk("pack", w.lbl_opensub_key, "-side", "left", "-padx", pad(0, 6));
  w.ent_opensub_key = layout::entry(env, child(w.row_cinema_sub_key, "ent_opensub_key"),
                                    env.vars.var_opensub_api_key, layout::mono_font(8));
  // Hides the characters on screen only; the variable holds the text as typed.
  tk(w.ent_opensub_key, "configure", "-show", "*");
  tk("pack", w.ent_opensub_key, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 2);
  // Saves when the focus leaves the field, not while a key is being typed.
  layout::bind_action(tk, w.ent_opensub_key, "<FocusOut>", env.calls._save_app_state);

  w.lbl_struct_dynamic = child(inner, "lbl_struct_dynamic");
  // Starts with the photos caption; the path is kept in w so that the text can be changed for
  // another profile.
  tk("label", w.lbl_struct_dynamic, "-text", env.text("struct_lbl_photos"), "-font", ui_font(8, true).to_obj(),
     "-fg", text_title, "-bg", card_bg);
  tk("pack", w.lbl_struct_dynamic, "-anchor", "w", "-pady", pad(2, 2));

  // The path must be in w and the widget created before _refresh_combobox_options runs below,
  // because that callback fills this list.
  w.combo_struct = child(inner, "combo_struct");
  // "readonly" limits the user to the listed choices, while the program can still set the value.
  // No choices are given here, so the list is empty until the refresh.
  tk("ttk::combobox", w.combo_struct, "-state", "readonly", "-font", ui_font(8).to_obj());
  tk("pack", w.combo_struct, "-fill", "x", "-pady", pad(0, 4));
  // Tk sends this event when the user picks an entry, not when the program sets the value, so
  // filling the list below does not cause a save.
  layout::bind_action(tk, w.combo_struct, "<<ComboboxSelected>>", env.calls._save_app_state);
  // The choices of the current profile, the first one selected.
  LayoutEnv::call(env.calls._refresh_combobox_options)();

  w.lbl_cname = child(inner, "lbl_cname");
  tk("label", w.lbl_cname, "-text", env.text("collection_name_lbl"), "-font", ui_font(8).to_obj(), "-fg", text_body,
     "-bg", card_bg);
  tk("pack", w.lbl_cname, "-anchor", "w");

  // Holds the fixed word and the entry side by side, so that together they read as one name.
  w.coll_row = layout::frame(env, child(inner, "coll_row"), card_bg);
  tk("pack", w.coll_row, "-fill", "x", "-pady", pad(1, 2));
  // The fixed first word of every collection name; not translated.
  w.lbl_imm_root = child(w.coll_row, "lbl_imm_root");
  // The trailing blank is the gap between the word and the entry, which are packed without padding
  // between them.
  tk("label", w.lbl_imm_root, "-text", "Kestrix ", "-font", ui_font(8, true).to_obj(), "-fg", accent_hover, "-bg",
     card_bg);
  tk("pack", w.lbl_imm_root, "-side", "left");
  // Only the part after the fixed word is edited and kept in var_coll_suffix; code that needs the
  // whole name has to put the word in front itself.
  w.ent_coll_suffix = layout::entry(env, child(w.coll_row, "ent_coll_suffix"), env.vars.var_coll_suffix, ui_font(8));
  tk("pack", w.ent_coll_suffix, "-side", "left", "-fill", "x", "-expand", 1, "-ipady", 2);
  // Like the other entries, the suffix is saved when the field loses the focus.
  layout::bind_action(tk, w.ent_coll_suffix, "<FocusOut>", env.calls._save_app_state);
}

}  // namespace kestrix
