/*
 * Each test gets its own temporary folder, certificate and TLS server, and a scoped object that
 * redirects the engine to that server. Requests pass through the route the test has installed, or
 * get a 404 if there is none; a test then reads back what the server saw. The host double stores
 * manifest and log calls separately and also in one shared event list, which is what lets a test
 * check their order.
 */
#pragma once
// A loopback HTTPS server standing in for both online services, with the engine pointed at it, and
// a recording host for the subtitle download.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/media_cinema_audio/online/online_assist.hpp"
#include "support/capture_stderr.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_test_server.hpp"

namespace kestrix::test {

struct ManifestLine {
  std::string original_src;
  std::string final_dst;
  std::string action;
  std::optional<bool> dry_run;
};

class RecordingDownloadHost final : public SubtitleDownloadHost {
 public:
  void _log_manifest_entry(const std::string& original_src, const std::string& final_dst, const std::string& action,
                           std::optional<bool> dry_run) override {
    // The lock covers the two callbacks only. Tests read the vectors directly, so they must do so
    // after the download has returned.
    std::lock_guard<std::mutex> lock(mu_);
    manifest.push_back({original_src, final_dst, action, dry_run});
    events.push_back("manifest");
  }
  void append_log(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    log.push_back(text);
    events.push_back("log");
  }
  std::vector<ManifestLine> manifest;
  std::vector<std::string> log;
  std::vector<std::string> events;

 private:
  std::mutex mu_;
};

class OnlineServerTest : public ::testing::Test {
 protected:
  using Route = std::function<CannedResponse(const SeenRequest&)>;

  void SetUp() override {
    // A proxy setting inherited from the shell could otherwise divert the loopback requests.
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) ::unsetenv(v);
    std::filesystem::create_directories(dir_.path() / "certs");
    auto [cert, key] = make_self_signed_cert(dir_.path() / "certs");
    server_ = std::make_unique<TlsTestServer>(cert, key, [this](const SeenRequest& r) {
      // The route is copied under the lock and called outside it, so a slow route does not block
      // route(), and a route may install its successor without deadlock.
      Route route;
      {
        std::lock_guard<std::mutex> lock(route_mu_);
        route = route_;
      }
      if (route) return route(r);
      return CannedResponse{404, "Not Found", {}, "{}"};
    });
    // This must follow the server's creation, because base() reads the server's port.
    endpoints_ = std::make_unique<OnlineCinemaAssistEngine::ScopedEndpointsForTests>(
        OnlineServiceEndpoints{base(), base(), cert});
    OnlineCinemaAssistEngine::_clear_tvmaze_cache_for_tests();
    OnlineCinemaAssistEngine::_set_commit_rename_for_tests(nullptr, 0.01, 0.02);
  }

  void TearDown() override {
    OnlineCinemaAssistEngine::_set_commit_rename_for_tests(nullptr);
    OnlineCinemaAssistEngine::_clear_tvmaze_cache_for_tests();
    // The redirection ends before the server it points to is destroyed.
    endpoints_.reset();
    server_.reset();
  }

  void route(Route r) {
    std::lock_guard<std::mutex> lock(route_mu_);
    route_ = std::move(r);
  }

  // Every request sets `cancel` as it arrives (the operator cancels while the service keeps the
  // request waiting) and is then never answered.
  void cancel_while_waiting(std::atomic<bool>& cancel) {
    // The lambda holds a reference, so the flag must outlive any request that can still reach this
    // route.
    route([&cancel](const SeenRequest&) {
      cancel = true;
      CannedResponse r;
      r.stall_before_headers = true;
      return r;
    });
  }

  std::string base(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(server_->port());
  }

  std::vector<SeenRequest> requests() {
    // Connections are finished first, so that a test does not count requests while one is still
    // being served.
    server_->finish_connections();
    return server_->requests();
  }

  TempDir dir_;
  std::unique_ptr<TlsTestServer> server_;

 private:
  std::mutex route_mu_;
  Route route_;
  std::unique_ptr<OnlineCinemaAssistEngine::ScopedEndpointsForTests> endpoints_;
};

}  // namespace kestrix::test
