/*
 * Appends formatted records to one file and shifts it through numbered backups when the size limit
 * is reached. The size is read once on opening and then counted per write. base_sink holds its
 * mutex around sink_it_ and flush_, so nothing here locks.
 */
#include "kestrix/runtime_logging/rotating_log_sink.hpp"

#include <spdlog/common.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrix {

namespace fs = std::filesystem;

RotatingLogSink::RotatingLogSink(std::string path, std::size_t max_bytes, int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {}

RotatingLogSink::~RotatingLogSink() {
  if (file_ != nullptr) std::fclose(file_);
}

void RotatingLogSink::open_() {
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) {
    throw spdlog::spdlog_ex("cannot open log file '" + path_ + "'", errno);
  }
  struct stat st {};
  size_ = (::fstat(fileno(file_), &st) == 0) ? static_cast<std::size_t>(st.st_size) : 0;
}

void RotatingLogSink::rotate_() {
  std::fclose(file_);
  // If open_ throws below, the null pointer makes the next record try again and keeps the
  // destructor from closing the file twice.
  file_ = nullptr;
  std::error_code ec;
  auto backup = [this](int n) { return path_ + "." + std::to_string(n); };
  // Goes from the oldest down so that no backup is overwritten before it has moved: with three
  // backups, .2 becomes .3, then .1 becomes .2.
  for (int i = backup_count_ - 1; i >= 1; --i) {
    if (fs::exists(backup(i), ec)) {
      fs::remove(backup(i + 1), ec);
      fs::rename(backup(i), backup(i + 1), ec);
    }
  }
  if (backup_count_ > 0) {
    fs::remove(backup(1), ec);
    fs::rename(path_, backup(1), ec);
  } else {
    fs::remove(path_, ec);
  }
  open_();
}

void RotatingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (file_ == nullptr) open_();
  // With a limit of 100, a file of 90 bytes rotates before a 10-byte record. A limit of 0 turns
  // rotation off.
  if (max_bytes_ > 0 && size_ > 0 && size_ + formatted.size() >= max_bytes_) rotate_();
  std::size_t written = std::fwrite(formatted.data(), 1, formatted.size(), file_);
  std::fflush(file_);
  size_ += written;
  if (written != formatted.size()) {
    throw spdlog::spdlog_ex("cannot write log file '" + path_ + "'", errno);
  }
}

void RotatingLogSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace kestrix
