#pragma once
// A windowless driver (an ingest's, a restructuring's) run as a process of its own, and what its
// tests read back: the manifest's complete lines, the files of a tree, the catalog's rows.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <set>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"

extern char** environ;

namespace kestrix::test::driver_process {

namespace fs = std::filesystem;


// Starts `args` with its output in `out` and its errors in `out`.err; the process id or -1.
inline pid_t start(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Runs `args` to its end; true when it exited with 0.
inline bool run(const std::vector<std::string>& args, const fs::path& out) {
  const pid_t pid = start(args, out);
  if (pid <= 0) return false;
  const int status = wait_exit(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until `p` exists (at most `limit`).
inline bool wait_for_file(const fs::path& p, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The complete lines (ended by CR LF) of a manifest.
inline std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line.back() == '\r') line.pop_back(), out.push_back(line);
  return out;
}

struct ManifestLine {
  std::string original_src;
  std::string final_dst;
  std::string action;
};

inline std::vector<ManifestLine> manifest_lines(const fs::path& p) {
  std::vector<ManifestLine> out;
  for (const std::string& line : lines_of(p)) {
    const JsonValue v = json_loads(line);
    out.push_back({v.at("original_src").get<std::string>(), v.at("final_dst").get<std::string>(),
                   v.at("action").get<std::string>()});
  }
  return out;
}

inline std::vector<fs::path> regular_files(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(e.path());
  return out;
}

inline bool is_staging(const fs::path& p) { return p.filename().string().find(".staging_") != std::string::npos; }

// The SHA-256 of every file under `dir` but staging files.
inline std::multiset<std::string> hashes_under(const fs::path& dir) {
  std::multiset<std::string> out;
  for (const fs::path& p : regular_files(dir))
    if (!is_staging(p)) out.insert(calc_sha256(p.string()));
  return out;
}

struct Row {
  std::string file_path;
  std::string sha256;
  std::string status;
};

// The rows of the driver's catalog (DST/catalog/catalog.db) by destination, each destination
// with every row naming it.
inline std::multimap<std::string, Row> catalog_rows(const fs::path& dst) {
  std::multimap<std::string, Row> out;
  SQLite::Database db((dst / "catalog" / "catalog.db").string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(db, "SELECT file_path, final_dst, sha256, status FROM catalog");
  while (q.executeStep()) {
    out.emplace(q.getColumn(1).getString(),
                Row{q.getColumn(0).getString(), q.getColumn(2).getString(), q.getColumn(3).getString()});
  }
  return out;
}

}  // namespace kestrix::test::driver_process
