#pragma once
// The media profiles of the main window (photos, movies, music) and the rules of switching
// between them, as pure data and functions: which structure list and label each profile shows,
// which collection suffixes are automatic, what becomes of the Phase 2 choice and the suffix on
// a switch, and how the three profile buttons look.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kestrix/constants_i18n/palettes.hpp"

namespace kestrix {

inline constexpr std::string_view PROFILE_PHOTOS = "photos";
inline constexpr std::string_view PROFILE_MOVIES = "movies";
inline constexpr std::string_view PROFILE_MUSIC = "music";

struct MediaProfileSpec {
  std::string_view profile;
  std::string_view button;          // the profile button's attribute name
  std::string_view struct_label;    // translation key of the text above the structure list
  std::string_view struct_options;  // translation key of the structure list
  std::string_view default_suffix;  // the collection suffix proposed for the profile
};

inline constexpr std::array<MediaProfileSpec, 3> MEDIA_PROFILES = {{
    {PROFILE_PHOTOS, "btn_prof_photos", "struct_lbl_photos", "struct_opts_photos", "media"},
    {PROFILE_MOVIES, "btn_prof_movies", "struct_lbl_movies", "struct_opts_movies", "cinema"},
    {PROFILE_MUSIC, "btn_prof_music", "struct_lbl_audio", "struct_opts_audio", "audio"},
}};

// The collection suffixes that belong to no user and follow the profile.
inline constexpr std::array<std::string_view, 4> AUTOMATIC_SUFFIXES = {"", "media", "cinema", "audio"};

// The spec of a profile; nullptr for a value that is not one.
const MediaProfileSpec* media_profile_spec(std::string_view profile);

// The structure list of a profile: photos and movies have their own, any other value the audio
// list.
std::string_view struct_options_key(std::string_view profile);

// True when the suffix, without surrounding blanks, is exactly one of the automatic suffixes
// (letter case counts: "Media" is the user's own).
bool is_automatic_suffix(std::string_view suffix);

// What a profile switch changes in the settings.
struct ProfileSettings {
  std::string profile;
  bool exec_p2 = true;                      // the Phase 2 (documents) choice
  std::optional<bool> photos_exec_p2_pref;  // Phase 2 as it was when photos was last left
  std::string coll_suffix;
};

// The settings after switching from `current` to `prof`. While `restoring` (stored values are
// being applied) the suffix and the Phase 2 choice are not proposed; Phase 2 is still cleared
// for movies and music. `has_phase2_box` says whether the window has the Phase 2 box: without it
// Phase 2 is left alone. A value that is no profile changes only `profile`.
ProfileSettings apply_profile_switch(const ProfileSettings& current, std::string_view prof, bool restoring,
                                     bool has_phase2_box = true);

// The look of one profile button, pressed (its profile is the current one) or raised.
struct ProfileButtonLook {
  std::string bg;
  std::string fg;
  std::string hover_bg;
  std::string border_color;
  std::string parent_bg;
  std::string relief;  // "sunken" or "raised"
};
ProfileButtonLook profile_button_look(const Palette& palette, bool pressed);

}  // namespace kestrix
