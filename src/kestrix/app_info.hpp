#pragma once
// Identity of the application: the only constants of the package file, read everywhere.

#include <string_view>

namespace kestrix {

// The plain version number, compared by the update checker with the latest published version.
inline constexpr std::string_view APP_VERSION_NUMBER = "6.0.2";
// The version as users see it and as files record it ("v" directly followed by the number).
inline constexpr std::string_view APP_VERSION = "v6.0.2";
// The product's display name.
inline constexpr std::string_view APP_NAME = "Kestrix";
// Name of the single-instance guard; with ".lock" added, the name of its lock file.
inline constexpr std::string_view APP_MUTEX_NAME = "Kestrix_v6_InstanceMutex";
// Schema version recorded in the settings file.
inline constexpr int STATE_SCHEMA_VERSION = 2;

}  // namespace kestrix
