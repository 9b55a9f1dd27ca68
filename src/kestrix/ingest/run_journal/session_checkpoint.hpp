#pragma once
// The checkpoint of a run that has started and not finished ("incomplete_session.json"): the
// settings it was started with, its completed phases, the phase being worked on and its manifest,
// so that an interrupted run can be resumed or undone. Plain C++: the run snapshot comes in as its
// ordered JSON map.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix::run_journal {

inline constexpr const char* CHECKPOINT_FILE_NAME = "incomplete_session.json";
// The prefix of a wrapped secret; a value that already carries it is stored as it is.
inline constexpr std::string_view WRAPPED_SECRET_PREFIX = "DPAPI_V1:";

// Turns the plain subtitle-service key into its stored token.
using SecretWrapper = std::function<std::string(std::string_view plain)>;
// The wrapping of the program (dpapi_encrypt_text with the default entropy and key folder).
SecretWrapper default_secret_wrapper();

// The run settings as the checkpoint keeps them: the entries of `snapshot_map` in its order whose
// key does not begin with "_" and whose value is text, a number, a boolean or a list; a non-empty
// `opensub_api_key` wrapped once by `wrap` (a value already wrapped stays as it is); and, last, a
// copy of `before_stats` when that entry is an object. A failure of `wrap` reaches the caller.
JsonValue checkpoint_snapshot(const JsonValue& snapshot_map, const SecretWrapper& wrap);

// The whole record in its field order: version, status, saved_at, current_phase,
// completed_phases, manifest_file (its plain display form; "" for none), snapshot.
JsonValue checkpoint_record(const JsonValue& snapshot_map, const std::string& current_phase,
                            const std::vector<std::string>& completed_phases, const std::string& manifest_file,
                            const std::string& status, const std::string& saved_at, const SecretWrapper& wrap);

// The file's text: two-space indent, keys in order, plain ASCII, LF line ends, no final line end.
std::string checkpoint_text(const JsonValue& record);

// The clock of a checkpoint's "saved_at"; an empty one is the local time now.
using CheckpointClock = std::function<std::string()>;

// The checkpoint of the run whose snapshot is `snapshot_map`, written to `path`: the record of
// checkpoint_record stamped by `clock`, saved with save_checkpoint_file. A failure of `wrap`
// reaches the caller; a write failure is only said.
void save_run_checkpoint(const std::string& path, const JsonValue& snapshot_map, const std::string& current_phase,
                         const std::vector<std::string>& completed_phases, const std::string& manifest_file,
                         const std::string& status, const CheckpointClock& clock, const SecretWrapper& wrap);

// Writes `record` to `path` in one atomic replacement. A write failure is never raised: it goes
// to standard error as "[CHECKPOINT I/O WARNING] Cannot save incomplete_session.json: <error>",
// and the previous file stays. Returns whether the file was written.
bool save_checkpoint_file(const std::string& path, const JsonValue& record);

// The checkpoint at `path`, or none: none without a message when there is no file or when it is
// not an object whose `snapshot` is an object; none with a warning line on standard error when the
// file cannot be read ("[CHECKPOINT READ I/O WARNING] ...": also a checkpoint that is not a
// regular file of this user closed to others' writes, a link in its place, or one in a folder that
// is not this user's alone, each read like the log folder's other files, private_log_files.hpp,
// from the one descriptor checked) or is not JSON or not UTF-8
// ("[CHECKPOINT PARSE WARNING] Invalid incomplete_session.json: <error>").
std::optional<JsonValue> load_checkpoint_file(const std::string& path);

// Removes the file at `path` when there is one; a refusal goes to standard error as
// "[CHECKPOINT REMOVE WARNING] Cannot remove incomplete_session.json: <error>".
void clear_checkpoint_file(const std::string& path);

// The bytes of the checkpoint at `path` as they are, for putting them back after a run that
// replaces it: nullopt when there is none or when it is not a regular file (never read through a
// link; opened once, the bytes read from that descriptor). Throws OSError when it is there and
// cannot be read.
std::optional<std::string> checkpoint_file_bytes(const std::string& path);

// Puts `bytes` (from checkpoint_file_bytes) back as the checkpoint at `path`, in one atomic
// replacement. Throws OSError when it cannot be written (the file there stays as it was).
void put_back_checkpoint_file(const std::string& path, const std::string& bytes);

}  // namespace kestrix::run_journal
