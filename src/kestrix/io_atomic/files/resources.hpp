#pragma once
// Where the program's static resources are found, wherever it is installed or started from, and
// the program identity given to the desktop before the first window exists.

#include <string>
#include <vector>

namespace kestrix {

inline constexpr const char* WINDOW_ICON_FILE_NAME = "icone.ico";
inline constexpr const char* HEADER_LOGO_FILE_NAME = "logo_kestrix_header.png";
inline constexpr const char* DEFAULT_APP_USER_MODEL_ID = "Kestrix.Tavirel.6.0.2";

// The folders get_resource_path looks in, in order.
struct ResourceLocations {
  std::string root_dir;     // the program's resource folder: "resources" beside the executable
  std::string package_dir;  // the resource folder of the source tree the program was built from
  std::string argv0;        // the launched program path, as given on the command line
  std::string cwd;          // the working folder the launched path is resolved against
  std::string exe_path;     // the running executable; empty when unknown
};

// The locations of the running process: its executable (/proc/self/exe), its first command-line
// argument and the current working folder, read at the time of the call.
ResourceLocations current_resource_locations();

// The candidate paths for `relative_name`, in lookup order: root_dir, package_dir, the folder of
// argv0 made absolute against cwd, and (only when exe_path is known) the executable's folder.
std::vector<std::string> resource_candidates(const std::string& relative_name, const ResourceLocations& where);

// The first candidate that exists (file or folder), else the last candidate formed (normally the
// executable's folder joined with the name, which then does not exist). Never fails; keeps no
// state, so a resource added later is found on the next call. Safe on any thread.
std::string get_resource_path(const std::string& relative_name);
std::string get_resource_path(const std::string& relative_name, const ResourceLocations& where);

// Gives the process its desktop program identity. Linux desktops group windows by their window
// class instead, so this only writes the debug line "AppUserModelID registration unavailable: ..."
// and returns.
void set_windows_app_user_model_id(const std::string& app_id = DEFAULT_APP_USER_MODEL_ID);

}  // namespace kestrix
