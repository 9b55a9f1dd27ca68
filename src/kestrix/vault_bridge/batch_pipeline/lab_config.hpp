#pragma once
// The lab station's configuration file "lab_config.json": where the launcher looks for it and how
// one candidate is read. Plain C++ without Tk, so the search runs headless in tests; the launcher
// of the main window calls it and reads no file itself.
//
// The file names the lab worker endpoint and may hold its bearer key and the key passphrase, so a
// candidate that another user could have planted or changed (owned by someone other than the
// running user or root, or writable by group or others) is refused like an invalid file: such a
// file could send the station's bearer key to a host of its choosing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

inline constexpr const char* LAB_CONFIG_FILE_NAME = "lab_config.json";
// The most of a candidate that is read; a larger file is refused.
inline constexpr std::uintmax_t LAB_CONFIG_MAX_BYTES = 1024 * 1024;

// The three candidates in search order: the resource lookup, the program's folder (from the first
// command-line word made absolute), and ".kestrix_logs" in the home folder.
std::vector<std::string> lab_config_candidates();
std::vector<std::string> lab_config_candidates(const std::string& resource_path, const std::string& argv0,
                                               const std::string& cwd, const std::string& home);

// What the search found.
struct LabConfigSearch {
  std::optional<JsonValue> config;    // the first value parsed; nullopt when none
  std::vector<std::string> warnings;  // the lines written to the program log, in order
};

// What a candidate opened once (without following a link) is, from its descriptor; a seam for
// tests.
struct LabConfigFileFacts {
  bool regular = false;
  std::uint32_t owner_uid = 0;
  std::uint32_t mode = 0;  // permission bits
};
struct LabConfigFs {
  // The facts of the candidate opened as `fd` (`path` is the name it was opened under); nullopt
  // when it cannot be examined.
  std::function<std::optional<LabConfigFileFacts>(int fd, const std::string& path)> examine;
  std::uint32_t current_uid = 0;
};
LabConfigFs real_lab_config_fs();

// Goes through `candidates` in order. Each is opened once without following a link, and its owner,
// mode and bytes are those of that one descriptor. A candidate that is empty, missing or not a
// regular file is skipped; a link in its place, and one that cannot be opened or read, is not
// valid UTF-8 JSON (a leading byte-order mark skipped), is not an object, is too large or is
// unsafe (see the top of this file) gives the warning
// "Invalid lab_config '<path>': <reason>" on the program log and the search goes on. The first
// object parsed ends the search. An object holding a secret in a file that group or others may
// read is used, with a warning that names the file and never the value.
LabConfigSearch search_lab_config(const std::vector<std::string>& candidates, const LabConfigFs& fs);
LabConfigSearch search_lab_config(const std::vector<std::string>& candidates);

}  // namespace kestrix
