#pragma once
// The program's one named logger and its rotating runtime log in the per-user folder.

#include <spdlog/spdlog.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrix {

inline constexpr const char* LOGGER_NAME = "kestrix";
inline constexpr const char* RUNTIME_LOG_FILE_NAME = "kestrix_runtime.log";
inline constexpr std::size_t DEFAULT_LOG_MAX_BYTES = 2097152;
inline constexpr int DEFAULT_LOG_BACKUP_COUNT = 3;

// The per-user folder: the home folder joined with ".kestrix_logs". Creates nothing.
std::string get_log_dir();

// Makes standard output and standard error usable when the program has none (bound to the null
// device, or to an in-memory file when even that cannot be opened). Safe to call any number of
// times; present streams are left alone.
void bind_safe_stdio();

// The program's one named logger, the same object on every call from any thread. Until the
// runtime log is configured its records are discarded.
std::shared_ptr<spdlog::logger> get_app_logger();

struct LogConfig {
  spdlog::level::level_enum level = spdlog::level::info;
  std::size_t max_bytes = DEFAULT_LOG_MAX_BYTES;
  int backup_count = DEFAULT_LOG_BACKUP_COUNT;
};

// Attaches the rotating file `kestrix_runtime.log` in `log_dir` (empty or nullopt: get_log_dir()).
// A second call for the folder already configured changes nothing. When the folder cannot be made,
// logging is disabled, one warning line goes to standard error, and the logger is still returned.
std::shared_ptr<spdlog::logger> configure_runtime_logging(std::optional<std::string> log_dir = std::nullopt,
                                                          LogConfig config = {});

// The absolute folder of the last successful configuration; nullopt before one.
std::optional<std::string> configured_log_dir();

// Test seam: back to the state before the first configuration (records discarded, no folder
// configured), so that a test can start from an unconfigured log.
void _reset_runtime_logging();

// Serialises logging configuration and the installation of the exception hooks. Not recursive.
std::mutex& logging_config_lock();

}  // namespace kestrix
