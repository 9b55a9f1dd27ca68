#pragma once
// The antivirus scan of a decrypted batch folder, after the safety gate: one run of a
// command-line scanner with a time-out, reduced to a status word and a detail text.
//
// The scanner is the absolute path the lab configuration names under "antivirus_scanner", else
// clamscan found on PATH. It is started by argument vector (never through a shell) as
//   <scanner> --recursive --infected --no-summary -- <absolute folder>
// so a folder name is always one argument and never an option. Exit 0 is "clean", 1 is "threat";
// any other ending (an error code; a signal, written exit=-N) is "passive_or_error".

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrix::vault {

inline constexpr std::string_view DEFAULT_ANTIVIRUS_SCANNER = "clamscan";
inline constexpr std::string_view LAB_CONFIG_ANTIVIRUS_KEY = "antivirus_scanner";
inline constexpr int DEFAULT_SCAN_TIMEOUT_SEC = 600;
// Longest detail taken from the scanner's output, in characters.
inline constexpr std::size_t SCAN_SUMMARY_MAX_CHARS = 400;

// The scanner to run: `configured_scanner` when it is an absolute path to an executable
// regular file, else clamscan on the absolute entries of PATH, else none.
std::optional<std::string> _resolve_defender_cli(std::string_view configured_scanner = {});

// The scanner's name in the texts: the file name of the configured scanner, else "clamscan".
std::string scanner_display_name(std::string_view configured_scanner = {});

// Scans `target_dir` (plain or file-system form; passed absolute). Returns (status, detail):
//   ("unavailable", "<scanner name> não localizado.")  no scanner, nothing started;
//   ("clean", summary) exit 0; ("threat", summary) exit 1;
//   ("passive_or_error", "exit=<code>: " + summary) any other ending;
//   ("passive_or_error", "timeout após <timeout_sec>s") the scanner's group killed at the
//   time-out and drained for at most 2 s more;
//   ("passive_or_error", <error text>) the scanner could not be started or waited for.
// The summary is standard output and standard error (decoded as UTF-8 with U+FFFD, line ends
// made LF, each stripped, empty ones left out) joined with " | ", cut to 400 characters; when
// both are empty it is "exit=<code>".
std::pair<std::string, std::string> run_defender_folder_scan(std::string_view target_dir,
                                                             int timeout_sec = DEFAULT_SCAN_TIMEOUT_SEC,
                                                             std::string_view configured_scanner = {});

// The scanner's output as text: UTF-8 with every ill-formed sequence as U+FFFD, CR LF and lone
// CR as LF.
std::string scanner_output_text(std::string_view bytes);

}  // namespace kestrix::vault
