/*
 * Generates the shell script that plays the tool and reads back what its calls left behind. Each
 * change of the steps writes the whole script anew. The script keeps its state in hidden files
 * beside itself: the call records, the call number that selects a step, and the process ids.
 * `calls` and `pids` parse those files, so they see calls made by any process.
 */
#include "support/fake_tool.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

namespace kestrix::test {

namespace fs = std::filesystem;

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which must
// close the string, be escaped and reopen it: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The classic locale keeps the decimal point a point (0.5, not 0,5), as the script's `sleep`
// needs.
std::string number_text(double seconds) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << seconds;
  return s.str();
}

}  // namespace

FakeTool::FakeTool(const fs::path& folder, const std::string& name) : folder_(folder), path_(folder / name) {
  write_script();
}

FakeTool& FakeTool::then(FakeToolStep step) {
  steps_.push_back(std::move(step));
  write_script();
  return *this;
}

FakeTool& FakeTool::otherwise(FakeToolStep step) {
  otherwise_ = std::move(step);
  write_script();
  return *this;
}

void FakeTool::write_script() const {
  const std::string base = (folder_ / ("." + path_.filename().string())).string();
  std::ostringstream sh;
  // Under the C locale the shell's length of an argument counts bytes, as `calls` does when it
  // cuts the record. The trailing x guards newlines at the end of the last argument, which command
  // substitution would strip; it is removed again before the write.
  sh << "#!/bin/sh\n"
     << "LC_ALL=C\nexport LC_ALL\n"
     // The record of the call is written with one write, so that calls at the same time do not
     // mix their records.
     << "record=$(for a in \"$0\" \"$@\"; do printf '%d:%s' \"${#a}\" \"$a\"; done; printf x)\n"
     << "printf '%s\\n' \"${record%x}\" >> " << shell_quote(base + ".calls") << "\n"
     << "n=$(cat " << shell_quote(base + ".count") << " 2>/dev/null || echo 0)\n"
     << "n=$((n + 1))\n"
     << "echo \"$n\" > " << shell_quote(base + ".count") << "\n"
     << "case \"$n\" in\n";
  // The canned bytes go to files that the script copies out, so they never pass through shell
  // syntax.
  auto emit = [&](const FakeToolStep& step, const std::string& key) {
    if (!step.out.empty()) {
      const std::string file = base + ".out." + key;
      write_file(file, step.out);
      sh << "  cat " << shell_quote(file) << "\n";
    }
    if (!step.err.empty()) {
      const std::string file = base + ".err." + key;
      write_file(file, step.err);
      sh << "  cat " << shell_quote(file) << " >&2\n";
    }
    if (step.leave_child) {
      // The child inherits the script's output streams, so a pipe on them stays open until the
      // child ends too, even if the script has gone.
      sh << "  sleep 300 &\n  echo \"$$ $!\" >> " << shell_quote(base + ".pids") << "\n";
    }
    if (step.sleep_seconds > 0) sh << "  sleep " << number_text(step.sleep_seconds) << "\n";
    sh << "  exit " << step.exit_code << "\n";
  };
  // Labels start at 1 because the script raises its counter before the `case`.
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    sh << (i + 1) << ")\n";
    emit(steps_[i], std::to_string(i + 1));
    sh << "  ;;\n";
  }
  sh << "*)\n";
  emit(otherwise_, "otherwise");
  sh << "  ;;\nesac\n";
  // The rename swaps in a complete, already executable script; a shell still running the old one
  // keeps reading the old file.
  const std::string tmp = path_.string() + ".tmp";
  write_file(tmp, sh.str());
  fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::rename(tmp, path_);
}

std::vector<std::vector<std::string>> FakeTool::calls() const {
  const std::string log = read_file(folder_ / ("." + path_.filename().string() + ".calls"));
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> current;
  std::size_t i = 0;
  while (i < log.size()) {
    // A newline ends a call only where a length would start; inside an argument it is skipped with
    // the rest. The record 4:tool2:-v and its newline give {"tool", "-v"}.
    if (log[i] == '\n') {
      calls.push_back(std::move(current));
      current.clear();
      ++i;
      continue;
    }
    const std::size_t colon = log.find(':', i);
    if (colon == std::string::npos) throw std::runtime_error("fake tool log is damaged");
    const std::size_t length = std::stoul(log.substr(i, colon - i));
    current.push_back(log.substr(colon + 1, length));
    i = colon + 1 + length;
  }
  return calls;
}

std::vector<pid_t> FakeTool::pids() const {
  std::istringstream in(read_file(folder_ / ("." + path_.filename().string() + ".pids")));
  std::vector<pid_t> pids;
  long pid = 0;
  while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

bool process_gone(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Signal 0 only probes; an error other than ESRCH, such as a missing permission, still means
    // that the process exists.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
      // The name in parentheses may itself hold spaces or parentheses, so the last one counts: in
      // "42 (sleep) Z 1" it stands at 9 and the state at 11.
      const auto paren = line.rfind(')');
      if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kestrix::test
