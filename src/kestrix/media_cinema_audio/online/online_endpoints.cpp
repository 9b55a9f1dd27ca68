// The service addresses of the online assist and the seams through which tests redirect them.

#include <mutex>

#include "kestrix/media_cinema_audio/online/online_assist.hpp"
#include "kestrix/media_cinema_audio/online/online_seams.hpp"
#include "kestrix/platform/file_ops.hpp"

namespace kestrix {

namespace {

// One lock covers the addresses, the rename and both waits, so a test that swaps a seam cannot
// race with a request reading it.
std::mutex g_seam_lock;
OnlineServiceEndpoints g_endpoints;
OnlineCinemaAssistEngine::CommitRename g_rename = nullptr;
double g_waits[2] = {0.25, 0.5};

}  // namespace

OnlineServiceEndpoints OnlineCinemaAssistEngine::_endpoints() {
  std::lock_guard<std::mutex> lock(g_seam_lock);
  return g_endpoints;
}

OnlineCinemaAssistEngine::ScopedEndpointsForTests::ScopedEndpointsForTests(OnlineServiceEndpoints endpoints) {
  std::lock_guard<std::mutex> lock(g_seam_lock);
  // The previous value is kept before the overwrite, so nested objects unwind correctly only when
  // destroyed in reverse order of creation.
  saved_ = g_endpoints;
  g_endpoints = std::move(endpoints);
}

OnlineCinemaAssistEngine::ScopedEndpointsForTests::~ScopedEndpointsForTests() {
  std::lock_guard<std::mutex> lock(g_seam_lock);
  g_endpoints = saved_;
}

void OnlineCinemaAssistEngine::_set_commit_rename_for_tests(CommitRename rename, double first_wait,
                                                           double second_wait) {
  std::lock_guard<std::mutex> lock(g_seam_lock);
  g_rename = rename;
  g_waits[0] = first_wait;
  g_waits[1] = second_wait;
}

namespace online_detail {

std::error_code commit_rename(const std::string& from, const std::string& to) {
  OnlineCinemaAssistEngine::CommitRename rename = nullptr;
  {
    // The pointer is copied under the lock and called after its release: file work does not block
    // the other seams, and an injected rename may itself set a seam without deadlock.
    std::lock_guard<std::mutex> lock(g_seam_lock);
    rename = g_rename;
  }
  return rename != nullptr ? rename(from, to) : platform::rename_no_replace(from, to);
}

double commit_wait(int failed_attempts) {
  std::lock_guard<std::mutex> lock(g_seam_lock);
  // With the default waits, one failed attempt gives 0.25 seconds and two or more give 0.5.
  return g_waits[failed_attempts <= 1 ? 0 : 1];
}

}  // namespace online_detail

}  // namespace kestrix
