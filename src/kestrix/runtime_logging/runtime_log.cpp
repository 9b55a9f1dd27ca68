/*
 * Keeps one logger for the whole process and changes only its sinks, so pointers handed out
 * earlier stay valid across configuration and reset. Configuration swaps the discarding sink for a
 * rotating file, or puts a discarding one back when the folder cannot be made. The folder in use
 * is remembered, so that a repeated call for it returns early.
 */
#include "kestrix/runtime_logging/runtime_log.hpp"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kestrix/platform/home.hpp"
#include "kestrix/platform/thread_name.hpp"
#include "kestrix/runtime_logging/rotating_log_sink.hpp"

namespace kestrix {

namespace {

// Held for a whole configuration or reset. Where both locks are needed, this one is taken before
// g_dir_lock; the reverse order could deadlock.
std::mutex g_config_lock;
std::mutex g_dir_lock;  // guards g_configured_dir for readers outside the configuration
std::optional<std::string> g_configured_dir;

// "%*": the level name in upper case.
class LevelUpperFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level number, trace (0) to off (6), so the order must match that enum.
    // Trace records also read DEBUG.
    static constexpr const char* names[] = {"DEBUG", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "OFF"};
    const char* n = names[static_cast<int>(msg.level)];
    dest.append(n, n + std::strlen(n));
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelUpperFlag>(); }
};

// "%&": the name of the thread that made the record.
class ThreadNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Reads the name of the thread doing the formatting, which is the one that logged as long as
    // the logger is synchronous.
    const std::string& n = platform::current_thread_name();
    dest.append(n.data(), n.data() + n.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<ThreadNameFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_record_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
  // Both flags must be added before set_pattern, which compiles the pattern with the flags known
  // at that moment.
  f->add_flag<LevelUpperFlag>('*');
  f->add_flag<ThreadNameFlag>('&');
  f->set_pattern("%Y-%m-%d %H:%M:%S [%*] [%&] %n: %v");
  return f;
}

void bind_fd(int fd) {
  // F_GETFD fails on a closed descriptor, so success means that the stream is present.
  if (::fcntl(fd, F_GETFD) != -1) return;
  int target = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (target < 0) target = ::memfd_create("kestrix-stdio", MFD_CLOEXEC);
  if (target < 0) return;
  // open returns the lowest free number, which may be `fd` itself; closing it then would undo the
  // binding.
  if (target != fd) {
    ::dup2(target, fd);
    ::close(target);
  }
}

}  // namespace

std::string get_log_dir() { return platform::home_folder() + "/.kestrix_logs"; }

void bind_safe_stdio() {
  bind_fd(STDOUT_FILENO);
  bind_fd(STDERR_FILENO);
}

std::shared_ptr<spdlog::logger> get_app_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    auto l = std::make_shared<spdlog::logger>(LOGGER_NAME, std::make_shared<spdlog::sinks::null_sink_mt>());
    l->set_level(spdlog::level::info);
    return l;
  }();
  return logger;
}

std::mutex& logging_config_lock() { return g_config_lock; }

std::optional<std::string> configured_log_dir() {
  std::lock_guard lock(g_dir_lock);
  return g_configured_dir;
}

std::shared_ptr<spdlog::logger> configure_runtime_logging(std::optional<std::string> log_dir, LogConfig config) {
  namespace fs = std::filesystem;
  std::string wanted = (log_dir && !log_dir->empty()) ? *log_dir : get_log_dir();
  std::error_code ec;
  // Makes different spellings of a folder compare equal: "/a/b/../c/" ends up as "/a/c" once the
  // trailing slash is cut. Symbolic links are not resolved.
  fs::path abs = fs::absolute(fs::path(wanted), ec).lexically_normal();
  std::string target = abs.string();
  while (target.size() > 1 && target.back() == '/') target.pop_back();

  std::lock_guard lock(g_config_lock);
  auto logger = get_app_logger();
  auto& sinks = logger->sinks();

  bool has_file = false;
  for (auto& s : sinks) {
    if (dynamic_cast<RotatingLogSink*>(s.get()) != nullptr) has_file = true;
  }
  // The remembered folder alone is not enough, because it survives a later failed configuration
  // that left no file sink. On this early return `config` is ignored, even if it differs.
  if (has_file && configured_log_dir() == target) return logger;

  // An old sink that fails to flush must not stop the new configuration.
  for (auto& s : sinks) {
    try {
      s->flush();
    } catch (...) {
    }
  }
  sinks.clear();
  logger->set_level(config.level);
  logger->flush_on(spdlog::level::trace);

  std::string error;
  if (!platform::ensure_private_dir(target, &error)) {
    sinks.push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
    // Standard error may be closed, so it is bound before the warning is written.
    bind_safe_stdio();
    std::fprintf(stderr, "[LOGGING INIT WARNING] Cannot open log dir '%s': %s\n", target.c_str(), error.c_str());
    std::fflush(stderr);
    return logger;
  }
  // The sink opens its file only at the first record, so a file that cannot be opened does not
  // show up here.
  auto sink = std::make_shared<RotatingLogSink>(target + "/" + RUNTIME_LOG_FILE_NAME, config.max_bytes,
                                                config.backup_count);
  sink->set_formatter(make_record_formatter());
  sinks.push_back(sink);
  {
    std::lock_guard dlock(g_dir_lock);
    g_configured_dir = target;
  }
  return logger;
}

void _reset_runtime_logging() {
  std::lock_guard lock(g_config_lock);
  auto logger = get_app_logger();
  for (auto& s : logger->sinks()) {
    try {
      s->flush();
    } catch (...) {
    }
  }
  logger->sinks().clear();
  // The logger goes back to the discarding sink and info level that get_app_logger gave it.
  logger->sinks().push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::info);
  std::lock_guard dlock(g_dir_lock);
  g_configured_dir.reset();
}

}  // namespace kestrix
