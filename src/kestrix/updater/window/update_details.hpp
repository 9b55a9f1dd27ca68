#pragma once
// What the update window shows for a check, as plain functions without Tk: the status line and
// its colour key, the release notes in the window's language, and the details text.

#include <string>
#include <string_view>

#include "kestrix/updater/manifest/update_fetch.hpp"

namespace kestrix {

// The version without its leading letters "v" and "V" (the texts put their own "v" in front).
std::string bare_version(std::string_view version);

// The notes text for `lang`: a map gives its entry for the language's code, else its "en" entry
// (empty entries do not count); a text is itself; anything else its JSON text; "" when absent.
std::string release_notes_for(const ManifestValue& notes, std::string_view lang);

// The seven lines of the details area (labels padded to 18 columns), trimmed at both ends.
std::string update_details_text(const UpdateCheckResult& data, std::string_view lang);

struct UpdateStatus {
  std::string text;
  std::string colour_key;  // a palette key: "warning" for a newer release, else "success"
};
UpdateStatus update_status_for(const UpdateCheckResult& data, std::string_view lang);

}  // namespace kestrix
