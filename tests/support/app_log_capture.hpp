#pragma once
// Records what the program logger writes, from debug level up, while the object lives.
// Header-only: link the test with kestrix_runtime_logging (directly or through a module).

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix::test {

class AppLogCapture {
 public:
  AppLogCapture() : logger_(get_app_logger()), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    previous_level_ = logger_->level();
    sink_->set_pattern("%v");
    sink_->set_level(spdlog::level::trace);
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::debug);
  }
  ~AppLogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(previous_level_);
  }
  AppLogCapture(const AppLogCapture&) = delete;
  AppLogCapture& operator=(const AppLogCapture&) = delete;

  // The messages logged so far, oldest first, without prefixes.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // Messages that start with `prefix`.
  std::vector<std::string> starting_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  spdlog::level::level_enum previous_level_;
};

// Records what the program logger writes at its own level, as one text of "level|message" lines.
class LogTextCapture {
 public:
  LogTextCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%l|%v");
    get_app_logger()->sinks().push_back(sink_);
  }
  ~LogTextCapture() {
    auto& sinks = get_app_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogTextCapture(const LogTextCapture&) = delete;
  LogTextCapture& operator=(const LogTextCapture&) = delete;

  std::string text() {
    get_app_logger()->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace kestrix::test
