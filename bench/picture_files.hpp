#pragma once
// The picture files below a folder, for the benchmark tools that measure every picture of a tree:
// regular files whose extension (in any letter case) is one of the program's image extensions;
// the tools' common arguments ("-j N" and the folders) and their worker threads.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/constants_i18n/media_classes.hpp"
#include "kestrix/io_atomic/files/file_name_rules.hpp"

namespace kestrix::bench {

inline void add_picture_files(const std::string& folder, std::vector<std::string>& files) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && IMAGE_EXTS.contains(lower_ext(entry.path().string()))) {
      files.push_back(entry.path().string());
    }
  }
}

// What a tool over the pictures of folders was given: its workers ("-j N", at least 1; else
// `default_jobs`) and the picture files of the folders named, in path order. Every other argument
// is first offered to `option` with its index, which takes it (and any value after it, moving the
// index on) by returning true; an argument it does not take is a folder. With no picture found the
// tool ends with status 2 after printing "usage: " and `usage` (what the tool takes).
struct PictureToolArgs {
  int jobs = 1;
  std::vector<std::string> files;
};

inline PictureToolArgs read_picture_tool_args(int argc, char** argv, int default_jobs, const char* usage,
                                              const std::function<bool(int& i)>& option = {}) {
  PictureToolArgs out;
  out.jobs = default_jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-j" && i + 1 < argc) {
      out.jobs = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (option && option(i)) continue;
    add_picture_files(arg, out.files);
  }
  if (out.files.empty()) {
    std::fprintf(stderr, "usage: %s\n", usage);
    std::exit(2);
  }
  std::sort(out.files.begin(), out.files.end());
  return out;
}

// Runs work(i) once for every i below `count`, on `jobs` threads that each take the next index
// as they come free; returns when all are done.
inline void run_on_threads(std::size_t count, int jobs, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < jobs; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    });
  }
  for (std::thread& w : workers) w.join();
}

}  // namespace kestrix::bench
