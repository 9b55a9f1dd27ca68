#pragma once
// The user's home folder and the per-user folders below it.

#include <functional>
#include <optional>
#include <string>

namespace kestrix::platform {

// Looks up one environment variable; absent variables give nullopt.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The process environment.
EnvLookup process_env();

// Windows rule: USERPROFILE, else HOMEDRIVE followed by HOMEPATH. nullopt when neither is usable.
std::optional<std::string> windows_home_from_env(const EnvLookup& env);

// POSIX rule used at run time: HOME when set and not empty, else the password database entry of
// the current user, else a private folder under the system's temporary folder. Never a relative
// path and never a literal "~".
std::string posix_home_folder(const EnvLookup& env);

// The home folder of the running user (POSIX rule over the process environment).
std::string home_folder();

// Creates `path` with every missing parent; the last component is created with mode 0700 so that
// per-user data (settings, keys, logs) is private. An existing folder is left as it is.
// Returns false and fills `error` when the folder cannot be made.
bool ensure_private_dir(const std::string& path, std::string* error = nullptr);

}  // namespace kestrix::platform
