#include "kestrix/vault_bridge/vault/safety_gate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/unique_fd.hpp"
#include "kestrix/vault_bridge/vault/vault_files.hpp"
#include "kestrix/vault_bridge/vault/vault_walk.hpp"

namespace kestrix::vault {

namespace {

// The error as the file layer renders it: code, message and path.
std::string error_text(int err, std::string_view path, std::string_view message = {}) {
  return fmt::format("[Errno {}] {}: '{}'", err, message.empty() ? std::generic_category().message(err) : message,
                     path);
}

[[noreturn]] void throw_file_error(int err, std::string_view path, std::string_view message = {}) {
  throw OSError(error_text(err, path, message));
}

// Opens a regular file for reading: never through a link, never blocking on a pipe or device.
platform::UniqueFd open_for_reading(const std::string& full_p) {
  const std::string w_p = win_extended_path(full_p);
  platform::UniqueFd fd(::open(w_p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw_file_error(errno, full_p);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_file_error(errno, full_p);
  if (S_ISDIR(st.st_mode)) throw_file_error(EISDIR, full_p);
  if (!S_ISREG(st.st_mode)) throw_file_error(EINVAL, full_p, "Not a regular file");
  return fd;
}

std::size_t read_block(int fd, std::string& buf, std::size_t count, std::string_view full_p) {
  buf.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, buf.data() + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_file_error(errno, full_p);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);
  return got;
}

std::string relative_of(const std::string& folder_path, const std::string& top) {
  if (folder_path.size() <= top.size()) return {};
  std::string rel = folder_path.substr(top.size());
  if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return rel;
}

}  // namespace

const std::set<std::string, std::less<>>& BRIDGE_INTERNAL_CONTROL_FILES() {
  static const std::set<std::string, std::less<>> names{std::string(BRIDGE_PATH_MAP_NAME),
                                                        "00_KESTRIX_KEY_ENVELOPE.bin",
                                                        "00_KESTRIX_AUDIT_INVENTORY.log",
                                                        "00_KESTRIX_PROPOSAL_CONFIG.json"};
  return names;
}

const std::set<std::string, std::less<>>& DANGEROUS_DECRYPTED_EXTS() {
  static const std::set<std::string, std::less<>> exts{
      ".appref-ms", ".bat",  ".chm", ".cmd",  ".com",  ".cpl",  ".dll",        ".docm", ".drv",
      ".exe",       ".hta",  ".htm", ".html", ".img",  ".inf",  ".iso",        ".jar",  ".js",
      ".jse",       ".library-ms",   ".lnk",  ".msi",  ".msix", ".msp",        ".ocx",  ".pif",
      ".pptm",      ".ps1",  ".psm1", ".py",  ".pyw",  ".reg",  ".scf",        ".scr",  ".search-ms",
      ".sh",        ".sys",  ".url", ".vbe",  ".vbs",  ".vhd",  ".vhdx",       ".wsf",  ".wsh",
      ".xlsm"};
  return exts;
}

const Regex& SVG_ACTIVE_CONTENT_RE() {
  static const Regex re(SVG_ACTIVE_CONTENT_PATTERN, Regex::IGNORECASE | Regex::BYTES);
  return re;
}

std::string gate_extension(std::string_view name) {
  const std::size_t end = name.find_last_not_of(" .");
  if (end == std::string_view::npos) return {};
  name = name.substr(0, end + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (name.find_first_not_of('.') > dot) return {};  // only leading dots
  return unicode_lower(name.substr(dot));
}

std::pair<std::string, bool> _scan_svg_stream_for_active_content(std::string_view full_p) {
  const std::string path(full_p);
  platform::UniqueFd fd = open_for_reading(path);
  std::string head;
  std::string carry;
  std::string block;
  std::string window;
  bool found = false;
  while (read_block(fd.get(), block, SVG_BLOCK_BYTES, path) > 0) {
    if (head.empty()) head = block.substr(0, GATE_HEAD_BYTES);
    window.assign(carry).append(block);
    if (SVG_ACTIVE_CONTENT_RE().search(window)) {
      found = true;
      break;
    }
    carry = window.size() > SVG_CARRY_BYTES ? window.substr(window.size() - SVG_CARRY_BYTES) : window;
  }
  return {head, found};
}

std::vector<GateViolation> scan_decrypted_safety_gate(std::string_view dec_plain_dir) {
  std::vector<GateViolation> violations;
  require_no_nul(dec_plain_dir);
  const std::string top = win_extended_path(dec_plain_dir);
  struct stat st {};
  if (top.empty() || ::stat(top.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return violations;

  auto relative_path = [&](const std::string& folder_path, std::string_view name) {
    std::string rel = relative_of(folder_path, top);
    if (!name.empty()) rel = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    return rel;
  };

  platform::WalkVisitor visitor;
  visitor.before = [&](platform::WalkFolder& folder) {
    const std::string clean_root = clean_display_path(folder.path());
    for (const platform::DirEntry& entry : folder.files()) {
      const std::string& name = entry.name;
      if (BRIDGE_INTERNAL_CONTROL_FILES().contains(name)) continue;
      const std::string full_p = join_path(clean_root, name);
      const std::string rel = relative_path(folder.path(), name);
      const std::string ext = gate_extension(name);
      if (DANGEROUS_DECRYPTED_EXTS().contains(ext)) {
        violations.emplace_back(rel, "dangerous_extension:" + ext);
        continue;
      }
      std::string head;
      bool active = false;
      try {
        if (ext == ".svg") {
          std::tie(head, active) = _scan_svg_stream_for_active_content(full_p);
        } else {
          platform::UniqueFd fd = open_for_reading(full_p);
          read_block(fd.get(), head, GATE_HEAD_BYTES, full_p);
        }
      } catch (const OSError& e) {
        violations.emplace_back(rel, std::string("unreadable_file:") + e.what());
        continue;
      }
      bool spoofed = false;
      for (const ExecMagicPrefix& magic : EXEC_MAGIC_PREFIXES) {
        if (std::string_view(head).starts_with(magic.prefix)) {
          violations.emplace_back(rel, "spoofed_binary:" + std::string(magic.tag));
          spoofed = true;
          break;
        }
      }
      if (!spoofed && active) violations.emplace_back(rel, "active_svg_script");
    }
    return platform::WalkAction::proceed;
  };
  // A folder that cannot be listed holds content nobody judged: it must not pass.
  visitor.on_error = [&](const std::string& path, std::error_code ec) {
    std::string rel = relative_path(path, {});
    if (rel.empty()) rel = ".";
    violations.emplace_back(rel, "unreadable_file:" + error_text(ec.value(), clean_display_path(path)));
  };
  platform::walk_directory(top, visitor, vault_walk_options(true));
  return violations;
}

}  // namespace kestrix::vault
