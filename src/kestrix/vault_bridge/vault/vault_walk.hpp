#pragma once
// The options of the vault's folder walks (the shredder's and the safety gate's), and a test
// seam that makes chosen folders fail to list: tests run as root, where permission bits cannot
// make a folder unreadable.

#include <functional>
#include <string>
#include <system_error>

#include "kestrix/platform/dir_walker.hpp"

namespace kestrix::vault {

// Walk options of the vault: listings in UTF-8 byte order when `sorted`, links and other
// mounts never entered, and the listing fault of the test seam in effect.
platform::WalkOptions vault_walk_options(bool sorted);

// While it lives, `fault` is asked with each folder's path before the vault walks list it; a
// non-zero error makes that folder fail with it. Not for concurrent installation.
class ScopedFolderListFault {
 public:
  using Fault = std::function<std::error_code(const std::string& path)>;
  explicit ScopedFolderListFault(Fault fault);
  ~ScopedFolderListFault();
  ScopedFolderListFault(const ScopedFolderListFault&) = delete;
  ScopedFolderListFault& operator=(const ScopedFolderListFault&) = delete;

 private:
  Fault fault_;
  const Fault* previous_;
};

}  // namespace kestrix::vault
