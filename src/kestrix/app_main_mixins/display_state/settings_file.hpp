#pragma once
// The window's half of the settings file (app_state/settings_record.hpp holds the format, the load
// and the save): the record of the window's current values. DisplayStateMixin's `_save_app_state`
// and `_load_app_state` (settings_file.cpp) read the window and apply a loaded record.

#include <functional>
#include <string>

#include "kestrix/app_state/settings_record.hpp"
#include "kestrix/host_contract/host_records.hpp"

namespace kestrix {

// The record of the window's current values: destination, client and key trimmed, the suffix
// trimmed ("media" when empty), the profile as it is; `wrap_key` turns a non-empty trimmed key
// into its stored form (an empty key is stored as "" without wrapping). Errors of `wrap_key`
// pass to the caller.
AppStateRecord make_app_state_record(const SettingsValues& values, const std::string& language,
                                     const std::string& theme, bool open_eyes_enabled,
                                     const std::function<std::string(const std::string&)>& wrap_key);

}  // namespace kestrix
