#include "kestrix/vault_bridge/batch_pipeline/lab_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/resources.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/home.hpp"
#include "kestrix/platform/unique_fd.hpp"
#include "kestrix/runtime_logging/runtime_log.hpp"

namespace kestrix {

namespace fs = std::filesystem;

namespace {

// The file whole from the descriptor its checks were made on: a larger file is refused without
// being loaded.
std::string read_bounded(int fd) {
  try {
    return read_descriptor_bytes(fd, LAB_CONFIG_MAX_BYTES);
  } catch (const OSError& e) {
    if (e.error_number() == EFBIG) throw std::runtime_error("file larger than 1 MiB");
    throw;
  }
}

bool holds_secret(const JsonValue& v) {
  for (const char* key : {"admin_master_key", "lab_private_key_passphrase"}) {
    auto it = v.find(key);
    if (it != v.end() && json_truthy(*it)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> lab_config_candidates(const std::string& resource_path, const std::string& argv0,
                                               const std::string& cwd, const std::string& home) {
  std::vector<std::string> out;
  out.push_back(resource_path);
  if (argv0.empty()) {
    out.emplace_back();
  } else {
    fs::path prog(argv0);
    if (prog.is_relative()) prog = fs::path(cwd) / prog;
    out.push_back((prog.lexically_normal().parent_path() / LAB_CONFIG_FILE_NAME).string());
  }
  out.push_back(home.empty() ? std::string() : (fs::path(home) / ".kestrix_logs" / LAB_CONFIG_FILE_NAME).string());
  return out;
}

std::vector<std::string> lab_config_candidates() {
  const ResourceLocations where = current_resource_locations();
  return lab_config_candidates(get_resource_path(LAB_CONFIG_FILE_NAME), where.argv0, where.cwd,
                               platform::home_folder());
}

LabConfigFs real_lab_config_fs() {
  LabConfigFs out;
  out.current_uid = static_cast<std::uint32_t>(::geteuid());
  out.examine = [](int fd, const std::string&) -> std::optional<LabConfigFileFacts> {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    LabConfigFileFacts f;
    f.regular = S_ISREG(st.st_mode);
    f.owner_uid = static_cast<std::uint32_t>(st.st_uid);
    f.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return f;
  };
  return out;
}

LabConfigSearch search_lab_config(const std::vector<std::string>& candidates, const LabConfigFs& fsys) {
  LabConfigSearch out;
  auto warn = [&out](const std::string& shown, const std::string& why) {
    out.warnings.push_back(fmt::format("Invalid lab_config '{}': {}", shown, why));
    get_app_logger()->warn("{}", out.warnings.back());
  };
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    const std::string target = win_extended_path(candidate);
    const std::string shown = clean_display_path(candidate);
    // Opened once, never through a link and never waiting on a FIFO: the owner and mode checked
    // and the bytes read are those of this one descriptor, whatever the name holds later.
    const platform::UniqueFd file(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR) continue;
      warn(shown, err == ELOOP ? std::string("it is a link, not a regular file") : std::string(std::strerror(err)));
      continue;
    }
    const std::optional<LabConfigFileFacts> facts = fsys.examine(file.get(), target);
    if (!facts || !facts->regular) continue;
    if (facts->owner_uid != fsys.current_uid && facts->owner_uid != 0) {
      warn(shown, "owned by another user");
      continue;
    }
    if ((facts->mode & (S_IWGRP | S_IWOTH)) != 0) {
      warn(shown, "writable by group or others");
      continue;
    }
    JsonValue value;
    try {
      std::string text = read_bounded(file.get());
      if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
      if (utf8_invalid_offset(text) != std::string_view::npos) throw std::runtime_error("not valid UTF-8 text");
      value = json_loads(text);
    } catch (const std::exception& e) {
      warn(shown, e.what());
      continue;
    }
    if (!value.is_object()) {
      // An empty array is as good as no configuration: the search ends on it like on {}.
      if (!json_truthy(value)) {
        out.config = std::move(value);
        return out;
      }
      warn(shown, "the top level is not a JSON object");
      continue;
    }
    if ((facts->mode & (S_IRGRP | S_IROTH)) != 0 && holds_secret(value)) {
      const std::string line =
          fmt::format("lab_config '{}' holds a secret and is readable by other users; make it mode 0600", shown);
      out.warnings.push_back(line);
      get_app_logger()->warn("{}", line);
    }
    out.config = std::move(value);
    return out;
  }
  return out;
}

LabConfigSearch search_lab_config(const std::vector<std::string>& candidates) {
  return search_lab_config(candidates, real_lab_config_fs());
}

}  // namespace kestrix
