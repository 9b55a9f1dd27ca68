#pragma once
// What the audio library needs of the application object: the verified transfer of one file and
// the run manifest. The library takes this narrow interface instead of the whole host contract,
// so that it stays below the host and its tests can pass a recording fake.

#include <optional>
#include <string>
#include <utility>

namespace kestrix {

class AudioLibraryHost {
 public:
  virtual ~AudioLibraryHost() = default;
  // The host's verified transfer of `src` to `dst` (copied when `copy_only`, else moved), with no
  // known hash: (success, committed destination in display form). In a dry run nothing is
  // written and the destination that would have been used comes back.
  virtual std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst,
                                                          bool copy_only, bool dry_run) = 0;
  // One line of the run manifest (nothing in a dry run or without an open manifest).
  virtual void _log_manifest_entry(const std::string& original_src, const std::string& final_dst,
                                   const std::string& action, std::optional<bool> dry_run) = 0;
};

// The interface over any host object that offers the two operations with the host contract's
// signatures (`safe_transfer_file(src, dst, copy_only, known_sha256, dry_run)` and
// `_log_manifest_entry(original_src, final_dst, action, dry_run)`).
template <class Host>
class AudioLibraryHostAdapter final : public AudioLibraryHost {
 public:
  explicit AudioLibraryHostAdapter(Host& host) : host_(host) {}
  std::pair<bool, std::string> safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                                  bool dry_run) override {
    auto result = host_.safe_transfer_file(src, dst, copy_only, std::string(), std::optional<bool>(dry_run));
    return {result.first, result.second};
  }
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) override {
    host_._log_manifest_entry(original_src, final_dst, action, dry_run);
  }

 private:
  Host& host_;
};

}  // namespace kestrix
