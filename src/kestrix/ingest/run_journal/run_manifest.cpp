#include "kestrix/ingest/run_journal/run_manifest.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

#include "kestrix/ingest/run_journal/journal_files.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::run_journal {

std::string manifest_file_name(std::chrono::system_clock::time_point started) {
  return "manifest_" + local_time_text(started, "%Y%m%d_%H%M%S") + ".jsonl";
}

namespace {

JsonValue entry_object(double timestamp, std::string_view original_src, std::string_view final_dst,
                       std::string_view action) {
  JsonValue entry = JsonValue::object();
  entry["timestamp"] = timestamp;
  entry["original_src"] = clean_display_path(original_src);
  entry["final_dst"] = clean_display_path(final_dst);
  entry["action"] = std::string(action);
  return entry;
}

std::string line_of(const JsonValue& entry) {
  std::string line = json_dumps(entry, json_one_line_form());
  line += MANIFEST_LINE_END;
  return line;
}

}  // namespace

std::string manifest_entry_line(double timestamp, std::string_view original_src, std::string_view final_dst,
                                std::string_view action, std::optional<std::int64_t> size,
                                const std::optional<std::string>& sha256) {
  JsonValue entry = entry_object(timestamp, original_src, final_dst, action);
  if (size && sha256) {
    if (*size < 0 || sha256->size() != 64 ||
        sha256->find_first_not_of("0123456789abcdef") != std::string::npos) {
      throw InvalidArgumentError("the bytes a journal line names must be a size and a lower-case SHA-256");
    }
    entry[LINE_SIZE_MEMBER] = *size;
    entry[LINE_SHA256_MEMBER] = *sha256;
  }
  return line_of(entry);
}

std::string manifest_entry_line(double timestamp, std::string_view original_src, std::string_view final_dst,
                                std::string_view action, std::string_view extra_key, const JsonValue& extra) {
  JsonValue entry = entry_object(timestamp, original_src, final_dst, action);
  entry[std::string(extra_key)] = extra;
  return line_of(entry);
}

double manifest_time_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ManifestFiles start_manifest_files(std::string_view log_dir, std::string_view dst_root,
                                   std::chrono::system_clock::time_point started) {
  ManifestFiles files;
  const std::string name = manifest_file_name(started);
  files.primary = join_path(log_dir, name);
  const std::string history = dst_root.empty() ? std::string() : get_history_dir(dst_root);
  if (history.empty() || history.find('\0') != std::string::npos) return files;
  std::error_code ec;
  std::filesystem::create_directories(win_extended_path(history), ec);
  if (!ec && std::filesystem::is_directory(win_extended_path(history), ec)) files.mirror = join_path(history, name);
  return files;
}

ManifestAppend append_manifest_line(const std::string& primary, const std::optional<std::string>& mirror,
                                    std::string_view line) {
  ManifestAppend out;
  // Both copies take the same proven lines: the primary's folder is the private log folder, whose
  // key proves them.
  const std::string plain_primary = clean_display_path(primary);
  const std::string proven = proven_journal_lines(line, path_file_name(plain_primary),
                                                  std::string(path_parent(plain_primary)), &out.proof_error);
  line = proven;
  std::exception_ptr primary_failure;
  try {
    append_whole(primary, line, /*sync=*/true);
    out.primary = true;
  } catch (const std::exception& e) {
    primary_failure = std::current_exception();
    out.primary_error = e.what();
  }
  if (mirror && !mirror->empty()) {
    try {
      append_whole(*mirror, line, /*sync=*/!out.primary);
      out.mirror = true;
    } catch (const std::exception&) {
      // With the primary holding the line, a mirror on a removed or read-only drive is not worth
      // a word; without it, the primary's failure is the one reported.
    }
  }
  if (!out.primary && !out.mirror) std::rethrow_exception(primary_failure);
  return out;
}

}  // namespace kestrix::run_journal
