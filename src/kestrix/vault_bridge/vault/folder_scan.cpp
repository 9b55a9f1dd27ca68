#include "kestrix/vault_bridge/vault/folder_scan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/ustring.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <vector>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/spawn.hpp"

namespace kestrix::vault {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string summary_of(const std::string& out, const std::string& err, const std::string& code) {
  std::string combined;
  for (const std::string* text : {&out, &err}) {
    const std::string_view stripped = unicode_strip(*text);
    if (stripped.empty()) continue;
    if (!combined.empty()) combined.append(" | ");
    combined.append(stripped);
  }
  if (combined.empty()) return "exit=" + code;
  return std::string(utf8_prefix(combined, SCAN_SUMMARY_MAX_CHARS, std::string_view::npos));
}

}  // namespace

std::string scanner_output_text(std::string_view bytes) {
  std::string text;
  if (!bytes.empty()) {
    // ICU replaces each ill-formed sequence (its maximal subpart) with the substitute character.
    std::vector<UChar> wide(bytes.size() + 1);
    int32_t wide_len = 0;
    int32_t subs = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, &subs, &status);
    if (U_SUCCESS(status)) {
      text.resize(static_cast<std::size_t>(wide_len) * 3 + 1);
      int32_t out_len = 0;
      status = U_ZERO_ERROR;
      u_strToUTF8(text.data(), static_cast<int32_t>(text.size()), &out_len, wide.data(), wide_len, &status);
      text.resize(U_SUCCESS(status) ? static_cast<std::size_t>(out_len) : 0);
    }
  }
  return normalise_line_ends(text);
}

std::optional<std::string> _resolve_defender_cli(std::string_view configured_scanner) {
  const std::string configured(configured_scanner);
  if (!configured.empty() && configured.front() == '/' && configured.find('\0') == std::string::npos &&
      is_executable_file(configured)) {
    return configured;
  }
  const char* path_value = std::getenv("PATH");
  return platform::find_executable_on_path(DEFAULT_ANTIVIRUS_SCANNER, path_value ? path_value : "");
}

std::string scanner_display_name(std::string_view configured_scanner) {
  if (configured_scanner.empty()) return std::string(DEFAULT_ANTIVIRUS_SCANNER);
  return std::string(path_file_name(configured_scanner));
}

std::pair<std::string, std::string> run_defender_folder_scan(std::string_view target_dir, int timeout_sec,
                                                             std::string_view configured_scanner) {
  const std::optional<std::string> scanner = _resolve_defender_cli(configured_scanner);
  if (!scanner) return {"unavailable", scanner_display_name(configured_scanner) + " não localizado."};

  const std::vector<std::string> argv{*scanner,     "--recursive", "--infected", "--no-summary",
                                      "--",         win_extended_path(clean_display_path(target_dir))};
  platform::RunOptions options;
  options.timeout = std::chrono::seconds(timeout_sec);
  options.kill_grace = std::chrono::milliseconds(2000);
  platform::RunResult result;
  try {
    result = platform::run(argv, options);
  } catch (const std::system_error& e) {
    return {"passive_or_error", e.what()};
  }
  if (result.timed_out) return {"passive_or_error", "timeout após " + std::to_string(timeout_sec) + "s"};
  if (!result.status) return {"passive_or_error", "scanner end status unknown"};

  const int code = result.status->returncode();
  const std::string code_text = std::to_string(code);
  const std::string summary = summary_of(scanner_output_text(result.out), scanner_output_text(result.err), code_text);
  if (result.status->exited && code == 0) return {"clean", summary};
  if (result.status->exited && code == 1) return {"threat", summary};
  return {"passive_or_error", "exit=" + code_text + ": " + summary};
}

}  // namespace kestrix::vault
