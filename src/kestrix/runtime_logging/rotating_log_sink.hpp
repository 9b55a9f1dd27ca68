#pragma once
// A size-rotating file sink: backups are the file's path with ".1" (newest) to ".N" appended.
// The file is opened on the first record; a record that would bring a non-empty file to the size
// limit or beyond rotates first; an empty file is never rotated; every record is flushed at once.

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace kestrix {

class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingLogSink(std::string path, std::size_t max_bytes, int backup_count);
  ~RotatingLogSink() override;

  const std::string& path() const { return path_; }
  std::size_t max_bytes() const { return max_bytes_; }
  int backup_count() const { return backup_count_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open_();
  void rotate_();

  std::string path_;
  std::size_t max_bytes_;
  int backup_count_;
  std::FILE* file_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kestrix
