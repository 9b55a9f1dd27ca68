/*
 * Looks up what belongs to a profile name and works out the settings that a profile switch leaves
 * behind. Nothing is stored here: apply_profile_switch edits a copy of the settings, so its caller
 * has to keep the result. The switch finds the profile in the table first and then asks
 * is_automatic_suffix whether the suffix may be replaced.
 */
#include "kestrix/app_main_mixins/ui_layout/controllers/profile_options.hpp"

#include <algorithm>

#include "kestrix/app_main_mixins/ui_layout/controllers/source_folders.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

const MediaProfileSpec* media_profile_spec(std::string_view profile) {
  for (const MediaProfileSpec& spec : MEDIA_PROFILES) {
    if (spec.profile == profile) return &spec;
  }
  return nullptr;
}

std::string_view struct_options_key(std::string_view profile) {
  if (profile == PROFILE_PHOTOS) return "struct_opts_photos";
  if (profile == PROFILE_MOVIES) return "struct_opts_movies";
  return "struct_opts_audio";
}

bool is_automatic_suffix(std::string_view suffix) {
  const std::string_view trimmed = trim_ascii(suffix);
  return std::find(AUTOMATIC_SUFFIXES.begin(), AUTOMATIC_SUFFIXES.end(), trimmed) != AUTOMATIC_SUFFIXES.end();
}

ProfileSettings apply_profile_switch(const ProfileSettings& current, std::string_view prof, bool restoring,
                                     bool has_phase2_box) {
  ProfileSettings next = current;
  const std::string prev = current.profile;
  // Saved from `current` before exec_p2 is cleared below, or photos would get back the cleared
  // value. A switch from movies to music leaves the saved choice alone.
  if (prev == PROFILE_PHOTOS && prof != PROFILE_PHOTOS) next.photos_exec_p2_pref = current.exec_p2;
  next.profile = std::string(prof);

  const MediaProfileSpec* spec = media_profile_spec(prof);
  if (spec == nullptr) return next;
  // Going to movies turns "media" into "cinema", while "Trip" stays.
  if (!restoring && is_automatic_suffix(current.coll_suffix)) next.coll_suffix = std::string(spec->default_suffix);
  if (!has_phase2_box) return next;
  if (prof == PROFILE_PHOTOS) {
    // Choosing photos while already on photos keeps the present choice.
    if (!restoring && prev != PROFILE_PHOTOS) next.exec_p2 = next.photos_exec_p2_pref.value_or(true);
  } else {
    next.exec_p2 = false;
  }
  return next;
}

ProfileButtonLook profile_button_look(const Palette& palette, bool pressed) {
  auto c = [&](std::string_view key) { return std::string(palette.at(key)); };
  if (pressed) {
    return {c("btn_accent_bg"), "#FFFFFF", c("btn_accent_hover"), c("btn_accent_hover"), c("card_bg"), "sunken"};
  }
  return {c("btn_primary_bg"), c("btn_primary_fg"), c("btn_primary_hover"), c("card_border"), c("card_bg"), "raised"};
}

}  // namespace kestrix
