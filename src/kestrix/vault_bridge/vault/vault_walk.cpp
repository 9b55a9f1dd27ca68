#include "kestrix/vault_bridge/vault/vault_walk.hpp"

#include <atomic>

namespace kestrix::vault {

namespace {
std::atomic<const ScopedFolderListFault::Fault*> g_list_fault{nullptr};
}

ScopedFolderListFault::ScopedFolderListFault(Fault fault) : fault_(std::move(fault)), previous_(g_list_fault.load()) {
  g_list_fault.store(&fault_);
}

ScopedFolderListFault::~ScopedFolderListFault() { g_list_fault.store(previous_); }

platform::WalkOptions vault_walk_options(bool sorted) {
  platform::WalkOptions options;
  options.sorted = sorted;
  options.cross_mounts = false;
  if (const ScopedFolderListFault::Fault* fault = g_list_fault.load()) {
    const ScopedFolderListFault::Fault copy = *fault;
    options.before_list = [copy](const std::string& path) { return copy(path); };
  }
  return options;
}

}  // namespace kestrix::vault
