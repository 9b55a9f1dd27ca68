#pragma once
// A small HTTPS server on 127.0.0.1 for tests, with a self-signed certificate made at run time.
// One thread accepts; each connection is served on its own thread and answers one request, then
// closes. Everything stops when the object goes (stalled answers end then at the latest).

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrix::test {

// Writes a fresh key and a self-signed certificate for the names in `subject_alt_names` into `dir`
// (files named after `stem`); returns the paths (certificate, key). The certificate is also the
// trust anchor to pass as CA file.
std::pair<std::string, std::string> make_self_signed_cert(const std::filesystem::path& dir,
                                                          const std::string& subject_alt_names =
                                                              "DNS:localhost,IP:127.0.0.1",
                                                          const std::string& stem = "server");

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct CannedResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool stall_before_headers = false;  // accept the request, then never answer
  std::size_t stall_after_bytes = std::string::npos;  // send headers and this many body bytes, then stall
  bool drop_connection = false;  // read the request, then close the connection without answering
  // > 0: the body comes `trickle_bytes` at a time with this many seconds between the pieces (the
  // pause ends early when the client hangs up).
  double trickle_seconds = 0.0;
  std::size_t trickle_bytes = 1;
  // No Content-Length: the body (16 KiB of 'e' when empty) is sent again and again until the
  // client hangs up or the server stops.
  bool endless_body = false;
};

class TlsTestServer {
 public:
  using Handler = std::function<CannedResponse(const SeenRequest&)>;
  TlsTestServer(const std::string& cert_file, const std::string& key_file, Handler handler);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return port_; }
  std::vector<SeenRequest> requests();
  // Body bytes of the last answer that the server could write before the connection ended.
  std::size_t last_body_bytes_sent();
  // Waits until every connection accepted so far has been served.
  void finish_connections();

 private:
  void accept_loop();
  void serve(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<SeenRequest> seen_;
  std::size_t last_sent_ = 0;
};

}  // namespace kestrix::test
