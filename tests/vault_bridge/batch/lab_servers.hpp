/*
 * Gives the batch tests a fixture in which both servers share one replaceable route handler.
 * dispatch() adds the server's letter to a request and runs the current route under the mutex,
 * while conn() builds client settings that point at server a and record waits without sleeping. A
 * test sets a route, runs client code with conn(), then reads waits() and the requests the servers
 * saw.
 */
#pragma once
// Two in-process HTTPS servers (two ports; the certificate names localhost and 127.0.0.1) that
// stand for the lab worker and the cloud store's upload host, with a CA made in the test.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/vault_bridge/batch/lab_worker_client.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_test_server.hpp"

namespace kestrix::test {

inline constexpr const char* DISTINCT_ADMIN_KEY = "KX-ADMIN-7f3c9e1d-DO-NOT-LEAK";

class LabServers : public ::testing::Test {
 protected:
  using Route = std::function<CannedResponse(const SeenRequest&, char server)>;

  void SetUp() override {
    // A proxy setting could send the local requests elsewhere, and a key in the environment would
    // win over the one conn() puts in the configuration.
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy", LAB_ADMIN_KEY_ENV})
      ::unsetenv(v);
    auto [cert, key] = make_self_signed_cert(dir_.path());
    ca_ = cert;
    a_ = std::make_unique<TlsTestServer>(cert, key, [this](const SeenRequest& r) { return dispatch(r, 'a'); });
    b_ = std::make_unique<TlsTestServer>(cert, key, [this](const SeenRequest& r) { return dispatch(r, 'b'); });
  }

  void TearDown() override {
    ::unsetenv(LAB_ADMIN_KEY_ENV);
    // Members declared later are destroyed first, so without these resets mu_ and route_ would be
    // gone before the servers whose handlers use them.
    a_.reset();
    b_.reset();
  }

  void route(Route r) {
    std::lock_guard<std::mutex> lock(mu_);
    route_ = std::move(r);
  }

  std::string url_a(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(a_->port()) + path;
  }
  std::string url_b(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(b_->port()) + path;
  }

  // The result points to cancel_ and its sleep_for captures the fixture, so it must not outlive
  // the test. The drive domain is set to localhost so that addresses from url_b() pass the upload
  // address check.
  LabConnection conn() {
    LabConnection c;
    c.lab_cfg = JsonValue::object();
    c.lab_cfg["worker_url"] = url_a("");
    c.lab_cfg["admin_master_key"] = DISTINCT_ADMIN_KEY;
    c.cancel_requested = &cancel_;
    c.ca_file = ca_;
    c.drive_api_domain = "localhost";
    c.sleep_for = [this](double s) {
      std::lock_guard<std::mutex> lock(mu_);
      waits_.push_back(s);
    };
    return c;
  }

  std::vector<double> waits() {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }

  TempDir dir_;
  std::string ca_;
  std::unique_ptr<TlsTestServer> a_;
  std::unique_ptr<TlsTestServer> b_;
  std::atomic<bool> cancel_{false};

 private:
  // The lock is held while the route runs, so requests to the two servers are handled one at a
  // time. A route must therefore not call route() or waits(), which lock the same non-recursive
  // mutex.
  CannedResponse dispatch(const SeenRequest& r, char which) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!route_) return CannedResponse{404, "Not Found", {}, "", false, std::string::npos, false};
    return route_(r, which);
  }

  std::mutex mu_;
  Route route_;
  std::vector<double> waits_;
};

// Fields not set here keep their defaults; tests change them afterwards to stall, trickle or drop
// a body.
inline CannedResponse answer(int status, std::string body = "", std::vector<std::pair<std::string, std::string>> headers = {},
                             std::string reason = "Reason") {
  CannedResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

}  // namespace kestrix::test
