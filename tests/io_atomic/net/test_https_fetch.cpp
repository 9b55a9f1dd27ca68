/*
 * Checks URL validation first, then runs real HTTPS fetches against a TLS server inside the test
 * process. The fixture makes a fresh certificate and server for each test, and the request path
 * picks the canned answer, from plain bodies to redirects, stalls and endless streams. Tests look
 * at both ends: what the fetch returns or throws, and what the server saw or managed to send. The
 * server's request log grows over a test, so counts cover every fetch made so far. Refusals that
 * must come before any traffic are proved by an empty log.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <memory>
#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_test_server.hpp"

using namespace kestrix;

// Only the ends are trimmed. What lies between comes back as typed: the case of scheme and host is
// kept, and so is an empty user part before the @.
TEST(ValidateHttpsUrl, AcceptsAndReturnsTrimmedText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  https://example.org/a?b=1#f \t\n", "https://example.org/a?b=1#f"},
      {"HTTPS://Example.org/x", "HTTPS://Example.org/x"},
      {"https://@example.org/", "https://@example.org/"},
      {"https://example.org:8443", "https://example.org:8443"},
      {"https://[::1]:443/p", "https://[::1]:443/p"},
      {"https://exa\tmple.org/", "https://exa\tmple.org/"},  // a tab is not one of the tested characters
  };
  for (const auto& c : cases) EXPECT_EQ(validate_https_url(c.in), c.out) << c.in;
}

// A line break or space inside the text is refused, though the same characters at the ends are
// trimmed. A user part is refused once it holds a name or a password, even a password with an
// empty name.
TEST(ValidateHttpsUrl, RefusesWithOneMessage) {
  const char* refused[] = {
      "",
      "   ",
      "http://example.org/",
      "ftp://example.org/",
      "file:///etc/passwd",
      "example.org/path",
      "https:///path",
      "https://",
      "https:example.org",
      "https://:443/",
      "https://user@example.org/",
      "https://user:pw@example.org/",
      "https://:pw@example.org/",
      "https://exa mple.org/",
      "https://example.org/a b",
      "https://example.org/\r\nX-Injected: 1",
      "https://exa\nmple.org/",
      "https://exa\rmple.org/",
      "https://[::1/",
      "https://::1]/",
      "https://[not-an-ip]/",
  };
  for (const char* url : refused) {
    try {
      validate_https_url(url);
      // Not fatal, so one wrongly accepted URL does not hide the ones after it. An exception of
      // another type is not caught here and ends the test.
      ADD_FAILURE() << "accepted: " << url;
    } catch (const InvalidArgumentError& e) {
      EXPECT_STREQ(e.what(), "URL must be a valid HTTPS URL.") << url;
    }
  }
}

namespace {

class HttpsFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment of the test run could draw the requests away from the local
    // server.
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) ::unsetenv(v);
    auto [cert, key] = test::make_self_signed_cert(dir_.path());
    cert_ = cert;
    // The handler reads server_ for its port, and the pointer is set only once the constructor has
    // returned. That holds because no test can ask for a URL before SetUp is done.
    server_ = std::make_unique<test::TlsTestServer>(cert, key, [this](const test::SeenRequest& r) { return route(r); });
  }

  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(server_->port()) + path;
  }

  HttpsFetchOptions opts() const {
    HttpsFetchOptions o;
    // The certificate is self-signed, so it serves as its own authority. Without this line each
    // fetch would fail verification.
    o.ca_file = cert_;
    o.timeout = 5.0;
    return o;
  }

  // Picks the answer by exact path, apart from the /bytes/ prefix. The default status is success,
  // so branches that set only a body answer 200.
  test::CannedResponse route(const test::SeenRequest& r) {
    test::CannedResponse res;
    const std::string& t = r.target;
    if (t == "/ok") {
      res.body = "hello";
    } else if (t == "/echo") {
      // Returns method and body around a bar, so a test can read from the answer what arrived
      // after a redirect.
      res.body = r.method + "|" + r.body;
    } else if (t.rfind("/bytes/", 0) == 0) {
      // The prefix is 7 characters long, so "/bytes/4096" leaves "4096" and gives a body of 4096
      // bytes.
      res.body.assign(std::stoul(t.substr(7)), 'x');
    } else if (t == "/empty") {
    } else if (t == "/huge") {
      res.body.assign(32u << 20, 'z');
    } else if (t == "/missing") {
      res.status = 404;
      res.reason = "Not Found";
      res.body = "nope";
    } else if (t == "/broken") {
      res.status = 500;
      res.reason = "Internal Server Error";
    } else if (t == "/to-http") {
      res.status = 302;
      res.reason = "Found";
      // Names the same port with the plain scheme. The refusal must come from the check of the
      // target, before a connection to it.
      res.headers = {{"Location", "http://127.0.0.1:" + std::to_string(server_->port()) + "/ok"}};
    } else if (t == "/to-userinfo") {
      res.status = 302;
      res.reason = "Found";
      res.headers = {{"Location", "https://user:pw@127.0.0.1:" + std::to_string(server_->port()) + "/ok"}};
    } else if (t == "/to-other-host") {
      res.status = 302;
      res.reason = "Found";
      res.headers = {{"Location", url("/final", "localhost")}};
    } else if (t == "/to-same-host") {
      res.status = 301;
      res.reason = "Moved Permanently";
      // A relative target: the client has to resolve it against the URL it just requested.
      res.headers = {{"Location", "/final"}};
    } else if (t == "/final") {
      res.body = "final";
    } else if (t == "/see-other") {
      res.status = 303;
      res.reason = "See Other";
      res.headers = {{"Location", "/echo"}};
    } else if (t == "/temporary") {
      res.status = 307;
      res.reason = "Temporary Redirect";
      res.headers = {{"Location", "/echo"}};
    } else if (t == "/loop") {
      res.status = 302;
      res.reason = "Found";
      res.headers = {{"Location", "/loop"}};
    } else if (t == "/no-location") {
      res.status = 302;
      res.reason = "Found";
    } else if (t == "/silent") {
      res.stall_before_headers = true;
    } else if (t == "/trickle") {
      res.body.assign(1000, 'y');
      // The first 100 of 1000 bytes go out and then nothing more, so the headers and a part of the
      // body do arrive.
      res.stall_after_bytes = 100;
    } else if (t == "/drip") {
      // One byte every 0.8 s: each wait for data is short, the whole body would take 800 s.
      res.body.assign(1000, 'd');
      res.trickle_seconds = 0.8;
    } else if (t == "/paced") {
      res.body.assign(2500, 'p');
      // 2500 bytes in pieces of 500 make five pieces with four pauses of 0.4 s between them.
      res.trickle_bytes = 500;
      res.trickle_seconds = 0.4;
    } else if (t == "/endless") {
      res.endless_body = true;
    } else {
      res.status = 404;
      res.reason = "Not Found";
    }
    return res;
  }

  // Members are destroyed in reverse order, so the server goes before the folder that holds its
  // certificate and key.
  test::TempDir dir_;
  std::string cert_;
  std::unique_ptr<test::TlsTestServer> server_;
};

}  // namespace

TEST_F(HttpsFetchTest, FetchesBodyAndSendsCallerHeaders) {
  HttpsFetchOptions o = opts();
  o.headers = {{"X-Trace", "abc"}, {"Accept", "application/json"}};
  HttpsResponse r = https_fetch_bytes(url("/ok"), o);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  // The log holds header names in lower case. Looking one up with [] gives an empty text if it is
  // missing, so the comparison fails instead of throwing.
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers["x-trace"], "abc");
  EXPECT_EQ(seen[0].headers["accept"], "application/json");
  EXPECT_EQ(seen[0].headers["user-agent"].rfind("Kestrix/", 0), 0u);
}

TEST_F(HttpsFetchTest, PostsBodyUnchanged) {
  HttpsFetchOptions o = opts();
  o.method = "POST";
  // The explicit length keeps the zero byte: 14 characters of JSON, the zero and an x make 16.
  // Without it the string would end at the zero.
  o.data = std::string("{\"file_id\": 7}\0x", 16);
  o.headers = {{"Content-Type", "application/json"}};
  EXPECT_EQ(https_fetch_bytes(url("/echo"), o).body, "POST|" + *o.data);
}

TEST_F(HttpsFetchTest, RefusesPlainHttpBeforeAnyNetworkActivity) {
  try {
    https_fetch_bytes("http://127.0.0.1:" + std::to_string(server_->port()) + "/ok", opts());
    FAIL();
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "URL must be a valid HTTPS URL.");
  }
  // The server listens on that very port, so an empty log shows the refusal came before a request
  // was sent.
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpsFetchTest, RefusesRedirectToHttpOrToAddressWithCredentials) {
  for (const char* path : {"/to-http", "/to-userinfo"}) {
    try {
      https_fetch_bytes(url(path), opts());
      ADD_FAILURE() << path;
    } catch (const InvalidArgumentError& e) {
      EXPECT_STREQ(e.what(), "URL must be a valid HTTPS URL.") << path;
    }
  }
  // One request for each of the two paths.
  EXPECT_EQ(server_->requests().size(), 2u) << "no redirect target was requested";
}

TEST_F(HttpsFetchTest, RedirectToAnotherHostDropsCredentialsSameHostKeepsThem) {
  HttpsFetchOptions o = opts();
  o.headers = {{"Authorization", "Bearer s3cret"}, {"Api-Key", "k-123"}, {"X-Session", "sess"},
               {"Cookie", "a=b"}, {"X-Trace", "t"}};
  // X-Session is not a name the client could know as secret, so the caller lists it. The spelling
  // differs in case from the header, so the match must ignore case.
  o.secret_headers = {"x-session"};

  EXPECT_EQ(https_fetch_bytes(url("/to-same-host"), o).body, "final");
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/final");
  EXPECT_EQ(seen[1].headers["authorization"], "Bearer s3cret");
  EXPECT_EQ(seen[1].headers["api-key"], "k-123");

  EXPECT_EQ(https_fetch_bytes(url("/to-other-host"), o).body, "final");
  seen = server_->requests();
  // Two entries come from the first fetch. Index 2 is the redirecting request and index 3 the one
  // to the new host.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].headers["host"], "localhost:" + std::to_string(server_->port()));
  // Uses count and not [], which would insert the name it looks for.
  for (const char* h : {"authorization", "api-key", "x-session", "cookie"}) EXPECT_EQ(seen[3].headers.count(h), 0u) << h;
  EXPECT_EQ(seen[3].headers["x-trace"], "t");
}

TEST_F(HttpsFetchTest, RedirectMethodRules) {
  HttpsFetchOptions o = opts();
  o.method = "POST";
  o.data = "payload";
  // A 303 turns the POST into a GET without a body, hence nothing after the bar. A 307 repeats
  // method and body.
  EXPECT_EQ(https_fetch_bytes(url("/see-other"), o).body, "GET|");
  EXPECT_EQ(https_fetch_bytes(url("/temporary"), o).body, "POST|payload");
}

TEST_F(HttpsFetchTest, RedirectLimitAndMissingTargetAreStatusErrors) {
  try {
    https_fetch_bytes(url("/loop"), opts());
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 302);
  }
  // The first request and ten followed redirects make 11. The eleventh 302 is not followed and
  // becomes the error.
  EXPECT_EQ(server_->requests().size(), 11u);
  try {
    https_fetch_bytes(url("/no-location"), opts());
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 302);
  }
}

TEST_F(HttpsFetchTest, ErrorStatusesRaiseWithCode) {
  struct Case {
    const char* path;
    int code;
    const char* message;
  };
  // The message is built from the status code and the reason text the server sent.
  for (const Case& c : {Case{"/missing", 404, "HTTP Error 404: Not Found"},
                        Case{"/broken", 500, "HTTP Error 500: Internal Server Error"}}) {
    try {
      https_fetch_bytes(url(c.path), opts());
      ADD_FAILURE() << c.path;
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), c.code);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(HttpsFetchTest, SizeCap) {
  HttpsFetchOptions o = opts();
  o.max_bytes = 4096;
  // The cap is inclusive: 4096 bytes pass and 4097 are refused.
  EXPECT_EQ(https_fetch_bytes(url("/bytes/4096"), o).body.size(), 4096u);
  try {
    https_fetch_bytes(url("/bytes/4097"), o);
    FAIL();
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "HTTPS response exceeded safety cap (4096 bytes).");
  }
  // Zero is a real cap, not a sign for "no limit": an empty body passes and a single byte is too
  // many.
  o.max_bytes = 0;
  EXPECT_EQ(https_fetch_bytes(url("/empty"), o).body, "");
  try {
    https_fetch_bytes(url("/bytes/1"), o);
    FAIL();
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "HTTPS response exceeded safety cap (0 bytes).");
  }
}

TEST_F(HttpsFetchTest, OverlongBodyIsCutOffNotReadToItsEnd) {
  HttpsFetchOptions o = opts();
  o.max_bytes = 1 << 20;
  EXPECT_THROW(https_fetch_bytes(url("/huge"), o), InvalidArgumentError);
  // The fetch can throw while the server is still writing, so the connections are finished before
  // the count is read.
  server_->finish_connections();
  EXPECT_LT(server_->last_body_bytes_sent(), 32u << 20) << "the client hung up instead of reading on";
}

TEST_F(HttpsFetchTest, SilentServerTimesOut) {
  HttpsFetchOptions o = opts();
  o.timeout = 0.5;
  EXPECT_THROW(https_fetch_bytes(url("/silent"), o), TimeoutError);
}

TEST_F(HttpsFetchTest, StalledBodyTimesOut) {
  HttpsFetchOptions o = opts();
  o.timeout = 0.5;
  // The headers and 100 bytes came in time, so the timeout has to cover waits within the body too.
  EXPECT_THROW(https_fetch_bytes(url("/trickle"), o), TimeoutError);
}

TEST_F(HttpsFetchTest, CertificateIsAlwaysVerified) {
  HttpsFetchOptions o = opts();
  o.ca_file.clear();  // system authorities do not know the test certificate
  EXPECT_THROW(https_fetch_bytes(url("/ok"), o), NetworkError);
  // A trusted certificate made out to another name does not pass either.
  auto [cert, key] = test::make_self_signed_cert(dir_.path(), "DNS:other.example", "other");
  test::TlsTestServer other(cert, key, [](const test::SeenRequest&) { return test::CannedResponse{}; });
  o.ca_file = cert;
  EXPECT_THROW(https_fetch_bytes("https://127.0.0.1:" + std::to_string(other.port()) + "/ok", o), NetworkError);
  // The name mismatch ends the handshake stage, so no request, and no header with it, is sent to
  // the wrong server.
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(HttpsFetchTest, RefusedConnectionIsNetworkError) {
  // A port that is bound but not listening refuses connections, and stays ours while the test runs
  // (a freed port could be taken by a server of a test running in parallel).
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // The zeroed port lets the system choose a free one at bind, and getsockname then reads back
  // which it was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  EXPECT_THROW(https_fetch_bytes("https://127.0.0.1:" + std::to_string(port) + "/ok", opts()), NetworkError);
  ::close(fd);
}

TEST_F(HttpsFetchTest, UnsafeMethodHeaderOrTimeoutIsRefused) {
  HttpsFetchOptions o = opts();
  // The line break would end the request line early and smuggle in a header of its own.
  o.method = "GET /x HTTP/1.1\r\nHost: evil";
  EXPECT_THROW(https_fetch_bytes(url("/ok"), o), InvalidArgumentError);
  // Starting again from opts() leaves just one bad value in each check, so an earlier one cannot
  // cause the throw.
  o = opts();
  o.headers = {{"X-A", "b\r\nX-Injected: 1"}};
  EXPECT_THROW(https_fetch_bytes(url("/ok"), o), InvalidArgumentError);
  o = opts();
  o.timeout = 0;
  EXPECT_THROW(https_fetch_bytes(url("/ok"), o), InvalidArgumentError);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpsFetchTest, BodySinkReceivesTheWholeBodyWithinTheCap) {
  HttpsFetchOptions o = opts();
  // Equal to the body size, so the cap is met exactly on the sink path as well.
  o.max_bytes = 300000;
  std::string got;
  int pieces = 0;
  o.body_sink = [&](std::string_view piece) {
    got.append(piece);
    ++pieces;
  };
  const HttpsResponse r = https_fetch_bytes(url("/bytes/300000"), o);
  // With a sink set, the body goes there alone and the response holds none. How many pieces it
  // comes in is left open.
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(got, std::string(300000, 'x'));
  EXPECT_GE(pieces, 1);
  // An exception of the sink ends the fetch and reaches the caller unchanged.
  o.body_sink = [](std::string_view) { throw OSError(28, "disk full"); };
  EXPECT_THROW(https_fetch_bytes(url("/bytes/1000"), o), OSError);
}

TEST_F(HttpsFetchTest, EndlessBodyIsCutOffAtTheCapHeldOrSunk) {
  // The first pass gathers the body in the response, the second hands it to a sink. The cap must
  // hold for both.
  for (const bool sink : {false, true}) {
    HttpsFetchOptions o = opts();
    o.max_bytes = 1 << 20;
    long long sunk = 0;
    if (sink) o.body_sink = [&](std::string_view piece) { sunk += static_cast<long long>(piece.size()); };
    try {
      https_fetch_bytes(url("/endless"), o);
      ADD_FAILURE() << "an endless body was accepted";
    } catch (const InvalidArgumentError& e) {
      EXPECT_STREQ(e.what(), "HTTPS response exceeded safety cap (1048576 bytes).");
    }
    EXPECT_LE(sunk, 1 << 20) << "no byte past the cap reaches the sink";
    server_->finish_connections();
    // The server wrote until the client hung up: a little past the cap, never on and on.
    EXPECT_LT(server_->last_body_bytes_sent(), 64u << 20);
  }
}

TEST_F(HttpsFetchTest, TricklingServerIsCutOffAtTheDeadline) {
  HttpsFetchOptions o = opts();
  o.timeout = 30.0;  // no single wait comes near it: only the deadline can end the call
  o.deadline = 1.0;
  for (const bool sink : {false, true}) {
    // The options live on across the passes, so only the second one has a sink.
    if (sink) o.body_sink = [](std::string_view) {};
    try {
      https_fetch_bytes(url("/drip"), o);
      ADD_FAILURE() << "the trickle was read to its end";
    } catch (const FetchDeadlineError& e) {
      EXPECT_STREQ(e.what(), "The HTTPS request outlasted its deadline (1 s).");
    }
    server_->finish_connections();
    EXPECT_LT(server_->last_body_bytes_sent(), 1000u) << "the client hung up before the body was through";
  }
}

TEST_F(HttpsFetchTest, BodyThatKeepsItsPaceEarnsTime) {
  HttpsFetchOptions o = opts();
  o.timeout = 30.0;
  o.deadline = 1.0;
  o.deadline_bytes_per_second = 100;  // every 500-byte piece earns 5 s, far more than its 0.4 s pause
  // Without earned time the 1 s deadline would cut this body off.
  EXPECT_EQ(https_fetch_bytes(url("/paced"), o).body, std::string(2500, 'p'));  // 1.6 s at least
  // A byte every 0.8 s earns a hundredth of a second each: the drip still ends at the deadline.
  EXPECT_THROW(https_fetch_bytes(url("/drip"), o), FetchDeadlineError);
}

TEST(HttpsCallDeadline, IsAFewTimesTheTimeoutUnlessGiven) {
  HttpsFetchOptions o;
  EXPECT_DOUBLE_EQ(https_call_deadline(o), HTTPS_DEADLINE_FACTOR * HTTPS_DEFAULT_TIMEOUT);
  o.timeout = 3.0;
  // The factor is 4: a timeout of 3 s gives 12 s. A deadline that is set wins over this product,
  // as the next check shows.
  EXPECT_DOUBLE_EQ(https_call_deadline(o), 12.0);
  o.deadline = 5.0;
  EXPECT_DOUBLE_EQ(https_call_deadline(o), 5.0);
  // Negative, not-a-number and infinite values are refused for the deadline and the rate alike.
  // Getting an argument error, not a network error, shows the check comes before connecting.
  for (const double bad : {-1.0, std::nan(""), HUGE_VAL}) {
    HttpsFetchOptions d;
    d.deadline = bad;
    EXPECT_THROW(https_fetch_bytes("https://127.0.0.1:1/x", d), InvalidArgumentError) << bad;
    HttpsFetchOptions r;
    r.deadline_bytes_per_second = bad;
    EXPECT_THROW(https_fetch_bytes("https://127.0.0.1:1/x", r), InvalidArgumentError) << bad;
  }
}

TEST_F(HttpsFetchTest, AnyStatusIsReturnedWithItsHeadersWhenAsked) {
  HttpsFetchOptions o = opts();
  o.return_any_status = true;
  const HttpsResponse missing = https_fetch_bytes(url("/missing"), o);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_TRUE(missing.body.empty());  // the body of an error answer is not read
  const HttpsResponse ok = https_fetch_bytes(url("/ok"), o);
  // Header names in the response are in lower case. The value is the length of "hello".
  EXPECT_EQ(ok.headers.at("content-length"), "5");
  // With the flag off again, the same path throws.
  o.return_any_status = false;
  EXPECT_THROW(https_fetch_bytes(url("/missing"), o), HttpStatusError);
}

TEST_F(HttpsFetchTest, CancelTestEndsAStalledWaitPromptly) {
  HttpsFetchOptions o = opts();
  // Atomic because the helper thread writes it while the fetch reads it.
  std::atomic<bool> cancel{false};
  o.cancel_requested = [&] { return cancel.load(); };
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(https_fetch_bytes(url("/silent"), o), FetchCancelledError);
  // Reached whatever the fetch did, as EXPECT_THROW catches and does not return. A thread still
  // joinable when destroyed would end the process.
  t.join();
  // The flag is set after 0.3 s and the timeout is 5 s, so ending within 3 s can only be the work
  // of the cancel test.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}
