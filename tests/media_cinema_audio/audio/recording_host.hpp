#pragma once
// A host for the audio library's tests: records every transfer and manifest line, and performs
// the transfers it is asked for (a copy, or a rename for a move; never over an existing file),
// unless a test makes a transfer fail.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/media_cinema_audio/audio/audio_library_host.hpp"

namespace kestrix::test {

class RecordingHost : public AudioLibraryHost {
 public:
  struct Transfer {
    std::string src;
    std::string dst;
    bool copy_only = false;
    bool dry_run = false;
  };
  struct ManifestLine {
    std::string original_src;
    std::string final_dst;
    std::string action;
    std::optional<bool> dry_run;
  };

  std::vector<Transfer> transfers;
  std::vector<ManifestLine> manifest;
  // Returns true for a transfer that is to fail.
  std::function<bool(const Transfer&)> fails;

  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    transfers.push_back({src, dst, copy_only, dry_run});
    if (fails && fails(transfers.back())) return {false, ""};
    if (dry_run) return {true, dst};
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dst, ec))) return {false, ""};
    fs::create_directories(fs::path(dst).parent_path(), ec);
    if (copy_only) {
      fs::copy_file(src, dst, ec);
    } else {
      fs::rename(src, dst, ec);
    }
    if (ec) return {false, ""};
    manifest.push_back({src, dst, copy_only ? "copied" : "moved_atomic", dry_run});
    return {true, dst};
  }

  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) override {
    manifest.push_back({original_src, final_dst, action, dry_run});
  }
};

}  // namespace kestrix::test
