/*
 * Exercises the lab worker client: the address and key helpers directly, JSON posts and downloads
 * through the local servers. LabWorkerClient is the shared LabServers fixture under another name.
 * Tests set a route, call the client with conn(), and check the result or error text, the requests
 * seen and the files left in the target folder. Failed downloads must leave no partial file
 * behind, and cancel_ or the limits in LabConnection end a transfer early.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/vault_bridge/batch/lab_worker_client.hpp"
#include "lab_servers.hpp"

using namespace kestrix;
using kestrix::test::answer;
using kestrix::test::CannedResponse;
using kestrix::test::SeenRequest;
namespace fs = std::filesystem;

namespace {

// Takes any JSON value, so settings of the wrong type can be tried too.
JsonValue cfg_with_url(const JsonValue& v) {
  JsonValue c = JsonValue::object();
  c["worker_url"] = v;
  return c;
}

// A call that does not throw gives a marker that matches none of the expected messages, so
// unexpected success fails the comparison.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted because directory order is unspecified. It throws if the folder does not exist, so an
// empty result also shows that the client had created it.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(LabWorkerBaseUrl, NormalisesAndChecks) {
  struct Case {
    JsonValue value;
    std::string result;  // the address, or the error text
  };
  const std::string http = LAB_WORKER_URL_HTTP_MESSAGE, bad = LAB_WORKER_URL_INVALID_MESSAGE,
                    query = LAB_WORKER_URL_QUERY_MESSAGE, def = LAB_WORKER_DEFAULT_URL;
  const std::vector<Case> cases = {
      {nullptr, def},
      {"", def},
      {false, def},
      {0, def},
      {JsonValue::array(), def},
      {JsonValue::object(), def},
      {"  https://lab.example.org/api///  ", "https://lab.example.org/api"},
      {"HTTPS://Lab.Example.org", "HTTPS://Lab.Example.org"},
      {"https://lab.example.org:8443/", "https://lab.example.org:8443"},
      {"https://lab.example.org/?", "https://lab.example.org/?"},
      {"https://lab.example.org/#", "https://lab.example.org/#"},
      {"http://lab.example.org", http},
      {"https://", http},
      {"https:///", http},
      {"lab.example.org", http},
      {true, http},
      {"https:///path", bad},
      {"https://user@lab.example.org", bad},
      {"https://user:pw@lab.example.org", bad},
      {"https://lab.example.org/?a=1", query},
      {"https://lab.example.org/#frag", query},
  };
  for (const auto& c : cases) {
    // The returned address is thrown as an error text, so one comparison serves both accepted and
    // refused rows.
    EXPECT_EQ(error_of([&] {
                const std::string got = _worker_base_url(cfg_with_url(c.value));
                throw std::runtime_error(got);
              }),
              c.result)
        << c.value.dump();
  }
  // A configuration without the entry behaves like one where it is null.
  EXPECT_EQ(_worker_base_url(JsonValue::object()), def);
}

TEST(LabWorkerAdminKey, EnvironmentFirstBlankCountsAsMissing) {
  struct Case {
    const char* env;  // nullptr: unset
    JsonValue cfg_key;
    std::string expected;
  };
  // The source is chosen before trimming: a non-empty environment value wins even if it is all
  // blanks, and the configured key is then not tried. A number such as 12345 is turned into text,
  // but 0 and false count as missing.
  const std::vector<Case> cases = {
      {nullptr, nullptr, ""},
      {nullptr, "  cfg-key \n", "cfg-key"},
      {nullptr, false, ""},
      {nullptr, 0, ""},
      {nullptr, 12345, "12345"},
      {"env-key", "cfg-key", "env-key"},
      {"  env-key  ", nullptr, "env-key"},
      {"   ", "cfg-key", ""},  // chosen because non-empty, trims to nothing: missing
      {"", "cfg-key", "cfg-key"},
  };
  for (const auto& c : cases) {
    if (c.env)
      ::setenv(LAB_ADMIN_KEY_ENV, c.env, 1);
    else
      ::unsetenv(LAB_ADMIN_KEY_ENV);
    JsonValue cfg = JsonValue::object();
    // A null row leaves the entry out entirely and does not store a null.
    if (!c.cfg_key.is_null()) cfg["admin_master_key"] = c.cfg_key;
    EXPECT_EQ(_worker_admin_key(cfg), c.expected) << (c.env ? c.env : "<unset>") << " / " << c.cfg_key.dump();
  }
  ::unsetenv(LAB_ADMIN_KEY_ENV);
}

using LabWorkerClient = kestrix::test::LabServers;

TEST_F(LabWorkerClient, PostJsonSendsOneLineAsciiBodyAndHeaders) {
  route([](const SeenRequest&, char) { return answer(200, R"({"clientName": "Ana", "files": []})"); });
  JsonValue payload = JsonValue::object();
  payload["token"] = "t\xC3\xA9";
  payload["n"] = 3;
  const JsonValue got = _worker_post_json(conn(), "/lab/list-incoming", payload);
  EXPECT_EQ(got["clientName"], "Ana");
  const auto seen = a_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/lab/list-incoming");
  EXPECT_EQ(seen[0].body, R"({"token": "t\u00e9", "n": 3})");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "Kestrix-Lab/6.0.2");
  EXPECT_EQ(seen[0].headers.at("authorization"), std::string("Bearer ") + kestrix::test::DISTINCT_ADMIN_KEY);
}

TEST_F(LabWorkerClient, PathOfBaseUrlIsKeptAndAuthIsOptional) {
  route([](const SeenRequest&, char) { return answer(200, "{}"); });
  LabConnection c = conn();
  // Blanks and trailing slashes go but the path stays: "/v1//" becomes "/v1", and the request is
  // sent to "/v1/lab/list-incoming".
  c.lab_cfg["worker_url"] = "  " + url_a("/v1//") + " ";
  c.lab_cfg.erase("admin_master_key");
  EXPECT_EQ(error_of([&] { _worker_post_json(c, "/lab/list-incoming", JsonValue::object()); }),
            LAB_ADMIN_KEY_MISSING_MESSAGE);
  EXPECT_TRUE(a_->requests().empty());  // the configuration is checked before anything is sent
  // With false as the last argument the missing key is no error, and no Authorization header is
  // sent.
  _worker_post_json(c, "/lab/list-incoming", JsonValue::object(), false);
  const auto seen = a_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/lab/list-incoming");
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
}

TEST_F(LabWorkerClient, AnswersMustBeStrictJson) {
  struct Case {
    int status;
    std::string body;
  };
  // In order: no body at all, a byte order mark before valid JSON, a byte that is not valid UTF-8,
  // blanks only, and broken syntax. An empty answer is refused even with a success status.
  const std::vector<Case> refused = {{204, ""}, {200, "\xEF\xBB\xBF{}"}, {200, "{\"a\": \"\xFF\"}"}, {200, "  "},
                                     {200, "{not json"}};
  for (const auto& c : refused) {
    // The route holds a reference to the loop variable, which works because the request ends
    // within the same turn and the route is replaced before the next request.
    route([&](const SeenRequest&, char) { return answer(c.status, c.body); });
    EXPECT_THROW(_worker_post_json(conn(), "/lab/purge-incoming", JsonValue::object()), KestrixError) << c.body;
  }
  // The top level may be an array; only the syntax is strict.
  route([](const SeenRequest&, char) { return answer(200, "[1, 2]"); });
  EXPECT_EQ(_worker_post_json(conn(), "/x", JsonValue::object()), JsonValue::parse("[1,2]"));
}

// The redirect table: what follows a 3xx answer to the worker's POST.
TEST_F(LabWorkerClient, RedirectSameOriginOtherCaseKeepsAuthorizationAndBecomesGet) {
  route([this](const SeenRequest& r, char) {
    // Host names are compared without regard to case, so LOCALHOST on the same port is still the
    // same origin and the key may follow.
    if (r.target == "/start") return answer(302, "", {{"Location", url_a("/final", "LOCALHOST")}});
    return answer(200, "{\"ok\": true}");
  });
  EXPECT_EQ(_worker_post_json(conn(), "/start", JsonValue::object())["ok"], true);
  const auto seen = a_->requests();
  ASSERT_EQ(seen.size(), 2u);
  // A 302 turns the POST into a GET, so the body goes and the headers that describe it must go as
  // well.
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/final");
  EXPECT_TRUE(seen[1].body.empty());
  EXPECT_EQ(seen[1].headers.count("content-type"), 0u);
  EXPECT_EQ(seen[1].headers.count("content-length"), 0u);
  EXPECT_EQ(seen[1].headers.at("authorization"), std::string("Bearer ") + kestrix::test::DISTINCT_ADMIN_KEY);
  EXPECT_EQ(seen[1].headers.at("user-agent"), "Kestrix-Lab/6.0.2");
}

TEST_F(LabWorkerClient, RedirectToOtherHostOrPortDropsAuthorizationForGood) {
  struct Case {
    std::string name;
    std::function<CannedResponse(const SeenRequest&, char)> route;
    char final_server;
  };
  // The first case reaches the same server, but under another host name, which is enough to count
  // as another origin. In the last case the chain returns to the original origin, and the key must
  // still be absent: once dropped it is not restored.
  const std::vector<Case> cases = {
      {"other host name",
       [this](const SeenRequest& r, char) {
         if (r.target == "/start") return answer(302, "", {{"Location", url_a("/final", "127.0.0.1")}});
         return answer(200, "{}");
       },
       'a'},
      {"other port",
       [this](const SeenRequest& r, char) {
         if (r.target == "/start") return answer(303, "", {{"Location", url_b("/final")}});
         return answer(200, "{}");
       },
       'b'},
      {"A to B to A",
       [this](const SeenRequest& r, char s) {
         if (r.target == "/start") return answer(302, "", {{"Location", url_b("/hop")}});
         if (s == 'b') return answer(302, "", {{"Location", url_a("/final")}});
         return answer(200, "{}");
       },
       'a'},
  };
  for (const auto& c : cases) {
    // New servers start with no recorded requests, so the checks below see only this case. The
    // routes build their addresses when called and so pick up the new ports.
    SetUp();
    route(c.route);
    _worker_post_json(conn(), "/start", JsonValue::object());
    const auto seen = (c.final_server == 'a' ? a_ : b_)->requests();
    ASSERT_FALSE(seen.empty()) << c.name;
    // Shows that the chain was followed to its end; a client that stopped early would also have
    // sent no key.
    EXPECT_EQ(seen.back().target, "/final") << c.name;
    EXPECT_EQ(seen.back().headers.count("authorization"), 0u) << c.name;
    for (const auto& r : b_->requests()) EXPECT_EQ(r.headers.count("authorization"), 0u) << c.name;
  }
}

TEST_F(LabWorkerClient, RedirectsThatAreNotFollowed) {
  struct Case {
    std::string name;
    CannedResponse first;
    int status;  // 0: the redirect-refused text
  };
  // 307 and 308 ask for the POST to be repeated with its body, which the client does not do, so
  // they surface as plain HTTP errors. So does a 302 without a target. A redirect to http has its
  // own error type and text.
  const std::vector<Case> cases = {
      {"http target", answer(302, "", {{"Location", "http://localhost:1/x"}}), 0},
      {"POST 307", answer(307, "", {{"Location", "/final"}}), 307},
      {"POST 308", answer(308, "", {{"Location", "/final"}}), 308},
      {"no Location", answer(302), 302},
  };
  for (const auto& c : cases) {
    SetUp();
    route([&](const SeenRequest& r, char) { return r.target == "/start" ? c.first : answer(200, "{}"); });
    try {
      _worker_post_json(conn(), "/start", JsonValue::object());
      ADD_FAILURE() << c.name << ": followed";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), c.status) << c.name;
    } catch (const InvalidArgumentError& e) {
      EXPECT_EQ(c.status, 0) << c.name;
      EXPECT_STREQ(e.what(), "Redirecionamento HTTPS não permitido: URL must be a valid HTTPS URL.") << c.name;
    }
    // A single request shows that nothing was sent to the target, whichever error came back.
    EXPECT_EQ(a_->requests().size(), 1u) << c.name;
  }
}

TEST_F(LabWorkerClient, RedirectLoopEndsAfterFourVisits) {
  // The relative address is resolved against the current one, so "/start" and "/again" both lead
  // to "/again". The client gives up with the last 302 as its error.
  route([](const SeenRequest&, char) { return answer(302, "", {{"Location", "/again"}}); });
  try {
    _worker_post_json(conn(), "/start", JsonValue::object());
    ADD_FAILURE() << "loop followed";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 302);
  }
  EXPECT_EQ(a_->requests().size(), 5u);  // the first request and four visits of /again
}

// Downloads.
TEST_F(LabWorkerClient, DownloadWritesFileAndReplacesDestinationOnlyAfterSuccess) {
  // The 17 extra bytes keep the body from ending on a 1 MiB boundary, so a short last piece is
  // covered too.
  const std::string package(3 * 1048576 + 17, 'p');
  route([&](const SeenRequest&, char) { return answer(200, package); });
  const fs::path dst = dir_.path() / "in" / "sub" / "pkg.kxv";
  fs::create_directories(dst.parent_path());
  std::ofstream(dst) << "old";
  // A wrong size leaves the old file alone.
  EXPECT_THROW(_worker_download_file(conn(), "tok", "F1", dst.string(), package.size() + 1), OSError);
  EXPECT_EQ(read_all(dst), "old");
  _worker_download_file(conn(), "tok", "F1", dst.string(), static_cast<long long>(package.size()));
  EXPECT_EQ(read_all(dst), package);
  // Only the destination is left; no temporary file may remain beside it.
  EXPECT_EQ(names_in(dst.parent_path()), std::vector<std::string>{"pkg.kxv"});
  const auto seen = a_->requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().target, "/lab/download-incoming");
  EXPECT_EQ(seen.back().body, R"({"token": "tok", "fileId": "F1"})");
  EXPECT_EQ(seen.back().headers.at("content-type"), "application/json");
  EXPECT_EQ(seen.back().headers.at("authorization"), std::string("Bearer ") + kestrix::test::DISTINCT_ADMIN_KEY);
}

TEST_F(LabWorkerClient, DownloadSizeMismatchRemovesEverything) {
  route([](const SeenRequest&, char) { return answer(200, std::string(1000, 'x')); });
  const fs::path dst = dir_.path() / "dl" / "pkg.kxv";
  struct Case {
    long long expected;
    std::string text;
  };
  // Too few and too many bytes give the same kind of message, with the received count first. The
  // server sends 1000 bytes both times and only the listed size differs.
  for (const Case& c : {Case{1001, "Download incompleto (1000 de 1001 bytes) para pkg.kxv"},
                        Case{999, "Download incompleto (1000 de 999 bytes) para pkg.kxv"}}) {
    EXPECT_EQ(error_of([&] { _worker_download_file(conn(), "tok", 7, dst.string(), c.expected); }), c.text);
    EXPECT_TRUE(names_in(dst.parent_path()).empty());
  }
  // A listed size of 0 means unknown and turns the comparison off, so the same 1000 bytes are now
  // accepted.
  _worker_download_file(conn(), "tok", 7, dst.string(), 0);  // no size test
  EXPECT_EQ(fs::file_size(dst), 1000u);
  // An id given as a number is sent as a JSON number and not as a string.
  EXPECT_EQ(a_->requests().back().body, R"({"token": "tok", "fileId": 7})");
}

TEST_F(LabWorkerClient, DownloadCancelledBeforeFirstRead) {
  route([](const SeenRequest&, char) { return answer(200, "data"); });
  // The server would answer normally, so only the flag can cause the error.
  cancel_ = true;
  const fs::path dst = dir_.path() / "dl" / "pkg.kxv";
  EXPECT_THROW(_worker_download_file(conn(), "tok", "F", dst.string(), 4), LabCancelledError);
  EXPECT_TRUE(names_in(dst.parent_path()).empty());
}

TEST_F(LabWorkerClient, DownloadCancelledDuringStalledBodyReturnsPromptly) {
  route([](const SeenRequest&, char) {
    CannedResponse r = answer(200, std::string(4 * 1048576, 's'));
    // The body stops after 2 MiB and 5 bytes with the connection still open. The client is then
    // waiting for data, and must notice the flag during that wait.
    r.stall_after_bytes = 2 * 1048576 + 5;
    return r;
  });
  const fs::path dst = dir_.path() / "dl" / "pkg.kxv";
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancel_ = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  // error_of() catches the exception, which lets the join below be reached; leaving the scope with
  // the thread still joinable would end the process.
  std::string text = error_of([&] { _worker_download_file(conn(), "tok", "F", dst.string(), 4 * 1048576); });
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  canceller.join();
  EXPECT_EQ(text, LAB_CANCELLED_MESSAGE);
  // The flag is set after half a second, so about two and a half seconds are left for the client
  // to react.
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  EXPECT_TRUE(names_in(dst.parent_path()).empty());
}

TEST_F(LabWorkerClient, EndlessDownloadStopsAtTheListedSizeOrTheCap) {
  route([](const SeenRequest&, char) {
    CannedResponse r = answer(200);
    r.endless_body = true;
    return r;
  });
  const fs::path dst = dir_.path() / "dl" / "pkg.kxv";
  // With a listed size the download ends as soon as the body passes it.
  const std::string text = error_of([&] { _worker_download_file(conn(), "tok", "F", dst.string(), 1048576); });
  // How many bytes had arrived when the client stopped can vary, so only the text before and after
  // that number is compared.
  EXPECT_EQ(text.rfind("Download incompleto (", 0), 0u) << text;
  const std::string tail = " de 1048576 bytes) para pkg.kxv";
  // The subtraction below is unsigned and would wrap around if the text were shorter than the
  // tail.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  EXPECT_TRUE(names_in(dst.parent_path()).empty());
  a_->finish_connections();
  // The server can send more than the client reads, because socket buffers fill ahead. The limit
  // is therefore 64 MiB and not the listed 1 MiB.
  EXPECT_LT(a_->last_body_bytes_sent(), 64u << 20) << "the client hung up instead of reading on";
  // Without one the cap ends it.
  LabConnection c = conn();
  // The listed size of 0 in the next call turns the size test off, so this cap is the only limit
  // on the body.
  c.download_max_bytes = 1048576;
  EXPECT_EQ(error_of([&] { _worker_download_file(c, "tok", "F", dst.string(), 0); }),
            "HTTPS response exceeded safety cap (1048576 bytes).");
  EXPECT_TRUE(names_in(dst.parent_path()).empty());
  a_->finish_connections();
  EXPECT_LT(a_->last_body_bytes_sent(), 64u << 20);
}

TEST_F(LabWorkerClient, TricklingDownloadEndsAtItsDeadline) {
  route([](const SeenRequest&, char) {
    CannedResponse r = answer(200, std::string(1000, 't'));
    r.trickle_seconds = 0.8;  // one byte at a time, far inside the 600 s wait for data
    return r;
  });
  LabConnection c = conn();
  // The deadline covers the whole transfer. Sending 1000 bytes at 0.8 seconds apiece would take
  // over 13 minutes, and since data keeps arriving a limit on idle time would not end it.
  c.download_deadline = 1.5;
  const fs::path dst = dir_.path() / "dl" / "pkg.kxv";
  EXPECT_THROW(_worker_download_file(c, "tok", "F", dst.string(), 1000), FetchDeadlineError);
  EXPECT_TRUE(names_in(dst.parent_path()).empty());
  a_->finish_connections();
  // Shows that the client left before the body was complete.
  EXPECT_LT(a_->last_body_bytes_sent(), 1000u);
}

TEST_F(LabWorkerClient, DownloadNeedsTheKeyAndAnHttpsBase) {
  LabConnection c = conn();
  c.lab_cfg.erase("admin_master_key");
  const fs::path dst = dir_.path() / "dl" / "pkg.kxv";
  EXPECT_EQ(error_of([&] { _worker_download_file(c, "tok", "F", dst.string(), 0); }), LAB_ADMIN_KEY_MISSING_MESSAGE);
  c.lab_cfg["worker_url"] = "http://localhost";
  // The key is still missing here, yet the address message comes back, so the address is checked
  // before the key.
  EXPECT_EQ(error_of([&] { _worker_download_file(c, "tok", "F", dst.string(), 0); }), LAB_WORKER_URL_HTTP_MESSAGE);
  // Both faults are found in the configuration, before any request goes out.
  EXPECT_TRUE(a_->requests().empty());
  EXPECT_FALSE(fs::exists(dst));
}
