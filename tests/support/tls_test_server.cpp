/*
 * Serves canned answers over TLS on a loopback port, so that a test can see how its client copes
 * with good, slow, cut or endless responses. The constructor binds the port and starts the
 * accepting thread, which hands each connection to a worker thread running serve(). A worker
 * shakes hands, parses one request, records it, asks the handler for an answer and plays that
 * answer out. The workers, the recorded requests and the last byte count are shared under mu_,
 * while stop_ is polled by the waiting loops so that the destructor can join every thread.
 */
#include "support/tls_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace kestrix::test {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// The certificate stands as both issuer and subject in the context because it signs itself.
// X509_add_ext stores a copy, so the extension made here is freed here.
void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Changes ASCII letters only, whatever the locale. Header names pass through it, so
// "Content-Length" and "content-length" meet under one key.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Waits until the peer closes the connection or the server stops (bounded, so a test never hangs).
void stall(int fd, const std::atomic<bool>& stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stop && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The short wait lets the loop notice `stop` within about 50 ms.
    int r = ::poll(&p, 1, 50);
    if (r > 0) {
      char buf[256];
      // Peeking tells an ended connection (0) or an error (below 0) from waiting data without
      // consuming anything.
      if (::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
      if (p.revents & (POLLHUP | POLLERR)) return;
      // Drain what arrives (TLS alerts) without answering.
      ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    }
  }
}

// Waits `seconds` unless the peer closes the connection (or sends anything: after its request a
// client only speaks to say goodbye) or the server stops first; true when the wait ran out.
bool pause_while_open(int fd, const std::atomic<bool>& stop, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!stop) {
    // Rounds down to whole milliseconds, so less than 1 ms left counts as run out. A pause of 0.12
    // s polls for at most 50, 50 and then about 20 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    if (r > 0) return false;
  }
  // A stopping server gives the same result as a client that hung up, so the caller ends the
  // answer either way.
  return false;
}

}  // namespace

std::pair<std::string, std::string> make_self_signed_cert(const std::filesystem::path& dir,
                                                          const std::string& subject_alt_names,
                                                          const std::string& stem) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  check(key != nullptr, "key generation");
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(cert, 2);
  // The mask keeps the serial number within 31 bits and so never negative.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
  // Valid from an hour ago until a day from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, NID_subject_alt_name, subject_alt_names.c_str());
  // Signing comes last because the signature covers every field and extension set above.
  check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");

  const std::string cert_path = (dir / (stem + "_cert.pem")).string();
  const std::string key_path = (dir / (stem + "_key.pem")).string();
  FILE* f = std::fopen(cert_path.c_str(), "wb");
  check(f != nullptr, "cert file");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(key_path.c_str(), "wb");
  check(f != nullptr, "key file");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_path, key_path};
}

TlsTestServer::TlsTestServer(const std::string& cert_file, const std::string& key_file, Handler handler)
    : handler_(std::move(handler)) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer must not end the test process
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr, "context");
  check(SSL_CTX_use_certificate_file(ctx, cert_file.c_str(), SSL_FILETYPE_PEM) == 1, "certificate");
  check(SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) == 1, "private key");
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listen_fd_ >= 0, "socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below for port().
  addr.sin_port = 0;
  check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  check(::listen(listen_fd_, 16) == 0, "listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, since accept_loop() and the workers use the context and the listening
  // socket. The socket already listens, so a client may connect as soon as the constructor
  // returns.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() {
  // The order matters: once the acceptor is joined no worker can be added, so the swap below takes
  // all that remain. The socket and the context are released only after the threads that use them
  // have ended.
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  // Joined without holding mu_, because a worker needs that lock to record its request and its
  // byte count before it can end.
  for (auto& t : workers) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<SeenRequest> TlsTestServer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

// The count is stored after the answer has been played out, so a client may hold the whole body
// before it changes. Call finish_connections() first to read the final value.
std::size_t TlsTestServer::last_body_bytes_sent() {
  std::lock_guard<std::mutex> lock(mu_);
  return last_sent_;
}

// Does not set stop_, so a stalled answer is waited for until its client hangs up or the stall's
// own limit passes. Connections accepted after the swap are left for the next call or the
// destructor.
void TlsTestServer::finish_connections() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void TlsTestServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Wakes every 50 ms at the latest to look at stop_, which a blocking accept would not do.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsTestServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // A silent client makes a read fail after five seconds, which ends the handshake or the read
  // loops below.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  // Read the request head and body (Content-Length only).
  std::string in;
  char buf[4096];
  std::size_t head_end = std::string::npos;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos) {
    // The client closed without sending a request (for example after refusing the certificate,
    // which it may do only once the handshake is complete): nothing reached the application.
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  SeenRequest req;
  {
    const std::string head = in.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const std::size_t sp1 = request_line.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is "GET" and the target is
    // the two characters from 4, "/a".
    const std::size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      // The last header line has no line break of its own, because the head was cut before the
      // blank line.
      if (e == std::string::npos) e = head.size();
      const std::string line = head.substr(pos, e - pos);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // A repeated header keeps its last value.
        req.headers[lower(line.substr(0, colon))] = value;
      }
      pos = e + 2;
    }
    std::size_t want = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) want = std::stoul(it->second);
    // The reads above may already have taken part of the body; those bytes count towards the
    // wanted length.
    req.body = in.substr(head_end + 4);
    while (req.body.size() < want) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (head_end == std::string::npos) {
    // The client gave up (for example after refusing the certificate): no request was made.
    SSL_free(ssl);
    ::close(fd);
    ERR_clear_error();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the handler runs, so a client that has its answer can rely on requests()
    // holding the request.
    seen_.push_back(req);
  }
  // Runs on this worker's thread with mu_ released: the handler may call requests(), and handlers
  // of several connections may run at once.
  CannedResponse res = handler_(req);
  std::size_t sent_body = 0;
  if (res.drop_connection) {
    // No answer at all: the client sees the connection end as a transport failure.
  } else if (res.stall_before_headers) {
    stall(fd, stop_);
  } else {
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : res.headers) {
      head += k + ": " + v + "\r\n";
      if (lower(k) == "content-length") has_length = true;
    }
    // A length given by the handler is kept as it is, even when it differs from the body's size.
    if (!has_length && !res.endless_body) head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool ok = SSL_write(ssl, head.data(), static_cast<int>(head.size())) > 0;
    if (res.endless_body) {
      // A client that stops reading without hanging up must not hold this thread for ever.
      timeval send_limit{20, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      const std::string piece = res.body.empty() ? std::string(16384, 'e') : res.body;
      while (ok && !stop_) {
        const int n = SSL_write(ssl, piece.data(), static_cast<int>(piece.size()));
        if (n <= 0) ok = false;
        else sent_body += static_cast<std::size_t>(n);
      }
    }
    // The default stall_after_bytes is the largest size, so the whole body is sent. With a body of
    // 100 bytes and a stall after 40, the limit is 40 while the computed header still promises
    // 100, so the client waits for the rest. An endless body has been sent above, and 0 skips the
    // loop.
    const std::size_t limit = res.endless_body ? 0 : std::min(res.body.size(), res.stall_after_bytes);
    // At least one byte per piece, so the loop always advances. A limit of 10 with pieces of 4
    // sends 4, 4 and 2, with a pause after the first two only.
    const std::size_t step = res.trickle_seconds > 0.0 ? std::max<std::size_t>(1, res.trickle_bytes) : 16384;
    while (ok && sent_body < limit && !stop_) {
      const std::size_t chunk = std::min<std::size_t>(step, limit - sent_body);
      int n = SSL_write(ssl, res.body.data() + sent_body, static_cast<int>(chunk));
      if (n <= 0) {
        ok = false;
        break;
      }
      sent_body += static_cast<std::size_t>(n);
      if (res.trickle_seconds > 0.0 && sent_body < limit && !pause_while_open(fd, stop_, res.trickle_seconds)) {
        ok = false;  // the client hung up
        break;
      }
    }
    if (ok && res.stall_after_bytes != std::string::npos) stall(fd, stop_);
    // The closing alert is sent only when no write failed and no pause was cut short.
    if (ok) SSL_shutdown(ssl);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_sent_ = sent_body;
  }
  SSL_free(ssl);
  ::close(fd);
  ERR_clear_error();
}

}  // namespace kestrix::test
