#include "kestrix/app_state/app_state_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::app_state {

void write_settings_file(const std::string& path, const std::string& text) {
  TextWriteOptions options;
  options.encoding = "utf-8";
  options.create_backup = true;
  options.backup_rule.max_bytes = WHOLE_READ_SMALL_MAX_BYTES;
  options.backup_rule.check = [](std::string_view previous) {
    if (!json_loads(previous).is_object()) throw InvalidArgumentError("the previous file holds no settings record");
  };
  atomic_write_text(path, text, options);
}

void write_pending_clusters_file(const std::string& path, const std::string& text) {
  TextWriteOptions options;
  options.encoding = "utf-8";
  atomic_write_text(path, text, options);
}

std::optional<std::string> remove_pending_clusters_file(const std::string& path) {
  const std::string native = win_extended_path(path);
  std::error_code ec;
  if (!std::filesystem::exists(native, ec)) return std::nullopt;
  if (::unlink(native.c_str()) != 0) return std::generic_category().message(errno);
  return std::nullopt;
}

void write_terms_acceptance(const std::string& path, const std::string& line) {
  TextWriteOptions options;
  options.encoding = "utf-8";
  atomic_write_text(path, line, options);
}

}  // namespace kestrix::app_state
