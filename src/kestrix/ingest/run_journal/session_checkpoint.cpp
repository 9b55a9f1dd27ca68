#include "kestrix/ingest/run_journal/session_checkpoint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestrix/app_info.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/formats/iso_time.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/crypto/secret_wrap.hpp"
#include "kestrix/io_atomic/journal/private_log_files.hpp"
#include "kestrix/platform/unique_fd.hpp"

namespace kestrix::run_journal {

namespace {

void warn(const char* prefix, const std::string& error) {
  std::fprintf(stderr, "%s%s\n", prefix, error.c_str());
  std::fflush(stderr);
}

bool kept_type(const JsonValue& v) {
  return v.is_string() || v.is_number() || v.is_boolean() || v.is_array();
}

}  // namespace

SecretWrapper default_secret_wrapper() {
  return [](std::string_view plain) { return dpapi_encrypt_text(plain); };
}

JsonValue checkpoint_snapshot(const JsonValue& snapshot_map, const SecretWrapper& wrap) {
  JsonValue kept = JsonValue::object();
  if (!snapshot_map.is_object()) return kept;
  for (const auto& [key, value] : snapshot_map.items()) {
    if (!key.empty() && key.front() == '_') continue;
    if (!kept_type(value)) continue;
    // `before_stats` is kept only as a map, and always last (below).
    if (key == "before_stats") continue;
    kept[key] = value;
  }
  auto key_it = kept.find("opensub_api_key");
  if (key_it != kept.end() && key_it->is_string()) {
    const std::string plain = key_it->get<std::string>();
    if (!plain.empty() && plain.rfind(WRAPPED_SECRET_PREFIX, 0) != 0) *key_it = wrap(plain);
  }
  auto stats = snapshot_map.find("before_stats");
  if (stats != snapshot_map.end() && stats->is_object()) kept["before_stats"] = *stats;
  return kept;
}

JsonValue checkpoint_record(const JsonValue& snapshot_map, const std::string& current_phase,
                            const std::vector<std::string>& completed_phases, const std::string& manifest_file,
                            const std::string& status, const std::string& saved_at, const SecretWrapper& wrap) {
  // The snapshot is built first so that a wrapping failure leaves nothing half made.
  JsonValue snapshot = checkpoint_snapshot(snapshot_map, wrap);
  JsonValue record = JsonValue::object();
  record["version"] = std::string(APP_VERSION);
  record["status"] = status;
  record["saved_at"] = saved_at;
  record["current_phase"] = current_phase;
  JsonValue phases = JsonValue::array();
  for (const auto& p : completed_phases) phases.push_back(p);
  record["completed_phases"] = std::move(phases);
  record["manifest_file"] = manifest_file.empty() ? std::string() : clean_display_path(manifest_file);
  record["snapshot"] = std::move(snapshot);
  return record;
}

std::string checkpoint_text(const JsonValue& record) { return json_dumps(record, json_indented_form(2)); }

bool save_checkpoint_file(const std::string& path, const JsonValue& record) {
  try {
    TextWriteOptions options;
    options.encoding = "utf-8";
    options.newline = "\n";
    atomic_write_text(path, checkpoint_text(record), options);
    return true;
  } catch (const std::exception& e) {
    warn("[CHECKPOINT I/O WARNING] Cannot save incomplete_session.json: ", e.what());
    return false;
  }
}

void save_run_checkpoint(const std::string& path, const JsonValue& snapshot_map, const std::string& current_phase,
                         const std::vector<std::string>& completed_phases, const std::string& manifest_file,
                         const std::string& status, const CheckpointClock& clock, const SecretWrapper& wrap) {
  const std::string saved_at = clock ? clock() : local_isoformat_now();
  save_checkpoint_file(path, checkpoint_record(snapshot_map, current_phase, completed_phases, manifest_file, status,
                                               saved_at, wrap));
}

std::optional<JsonValue> load_checkpoint_file(const std::string& path) {
  // Read like the log folder's other files: the folder and the file opened once without following
  // a link, both this user's and closed to others' writes, and the bytes read from that one
  // descriptor. A checkpoint someone else could have put there steers nothing of a resume.
  const std::string clean = clean_display_path(path);
  std::string folder(path_parent(clean));
  if (folder.empty()) folder = ".";
  std::string why;
  platform::UniqueFd dir;
  const PrivateFileOpen opened_dir = open_private_log_folder(folder, dir, &why);
  if (opened_dir == PrivateFileOpen::missing) return std::nullopt;
  platform::UniqueFd file;
  struct stat st {};
  if (opened_dir == PrivateFileOpen::ok) {
    const PrivateFileOpen opened = open_private_log_file(dir.get(), folder, path_file_name(clean), file, st, &why);
    if (opened == PrivateFileOpen::missing) return std::nullopt;
  }
  if (!file.valid()) {
    warn("[CHECKPOINT READ I/O WARNING] Cannot read incomplete_session.json: ", why);
    return std::nullopt;
  }
  std::string bytes;
  try {
    bytes = read_descriptor_bytes(file.get(), WHOLE_READ_JOURNAL_MAX_BYTES);
  } catch (const OSError& e) {
    warn("[CHECKPOINT READ I/O WARNING] Cannot read incomplete_session.json: ", e.what());
    return std::nullopt;
  }
  JsonValue value;
  try {
    value = json_loads(bytes);
  } catch (const std::exception& e) {
    warn("[CHECKPOINT PARSE WARNING] Invalid incomplete_session.json: ", e.what());
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto snap = value.find("snapshot");
  if (snap == value.end() || !snap->is_object()) return std::nullopt;
  return value;
}

void clear_checkpoint_file(const std::string& path) {
  const std::string fs_path = win_extended_path(path);
  struct stat st {};
  if (::lstat(fs_path.c_str(), &st) != 0) return;
  if (::unlink(fs_path.c_str()) != 0 && errno != ENOENT)
    warn("[CHECKPOINT REMOVE WARNING] Cannot remove incomplete_session.json: ", std::strerror(errno));
}

std::optional<std::string> checkpoint_file_bytes(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // One open, never through a link and never waiting on a FIFO; the bytes come from it.
  const platform::UniqueFd file(
      ::open(win_extended_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    throw OSError(errno, "open '" + path + "'");
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw OSError(errno, "fstat '" + path + "'");
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return read_descriptor_bytes(file.get(), WHOLE_READ_JOURNAL_MAX_BYTES);
}

void put_back_checkpoint_file(const std::string& path, const std::string& bytes) {
  if (!path.empty()) atomic_write_bytes(path, bytes);
}

}  // namespace kestrix::run_journal
