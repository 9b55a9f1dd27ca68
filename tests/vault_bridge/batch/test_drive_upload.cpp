/*
 * Tests the package upload, in which the worker hands out an address and the bytes then go
 * straight to the host behind it. The DriveUpload fixture plays both sides: server a answers the
 * init call with upload_url_, and server b acts as a resumable session that stores bytes and takes
 * its reactions from steps_. A test sets the address, makes a package, queues steps and uploads,
 * then compares stored bytes, content ranges, PUT counts and waits. The address check has its own
 * table.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/vault_bridge/batch/drive_upload.hpp"
#include "lab_servers.hpp"

using namespace kestrix;
using kestrix::test::answer;
using kestrix::test::CannedResponse;
using kestrix::test::SeenRequest;
namespace fs = std::filesystem;

TEST(DriveUploadUrl, DomainTable) {
  const std::string refused = "URL de upload retornada pelo servidor fora do domínio HTTPS seguro (*.googleapis.com).";
  struct Case {
    std::string in;
    std::string out;  // "" : refused
  };
  // An accepted address comes back trimmed but otherwise unchanged, with its letter case and port
  // kept. The host must be the domain itself or end in a dot plus the domain: "evilgoogleapis.com"
  // lacks the dot, and "googleapis.com.evil.org" only begins with the name. User info before the
  // host is refused even when the host is right.
  const std::vector<Case> cases = {
      {"https://www.googleapis.com/upload/drive/v3/files?uploadType=resumable&upload_id=x",
       "https://www.googleapis.com/upload/drive/v3/files?uploadType=resumable&upload_id=x"},
      {"HTTPS://www.googleapis.com/u", "HTTPS://www.googleapis.com/u"},
      {"https://googleapis.com/u", "https://googleapis.com/u"},
      {"https://WWW.GoogleAPIs.com:443/u", "https://WWW.GoogleAPIs.com:443/u"},
      {"  https://www.googleapis.com/u \n", "https://www.googleapis.com/u"},
      {"http://www.googleapis.com/u", ""},
      {"https://evilgoogleapis.com/u", ""},
      {"https://googleapis.com.evil.org/u", ""},
      {"https://user@www.googleapis.com/u", ""},
      {"https://user:pw@www.googleapis.com/u", ""},
      {"https:///u", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(_validate_drive_upload_url(c.in), c.out) << c.in;
      // Reached only when no error was thrown, so an address that should have been refused fails
      // here.
      EXPECT_FALSE(c.out.empty()) << "accepted: " << c.in;
    } catch (const KestrixError& e) {
      EXPECT_TRUE(c.out.empty()) << "refused: " << c.in;
      EXPECT_EQ(e.what(), refused) << c.in;
    }
  }
}

namespace {

// One scripted reaction of the upload host to a PUT that carries bytes.
struct Step {
  // Status stores nothing and answers with the given code. Cut stores part of the body and drops
  // the connection. ShortStore stores part and reports the true offset. StoreAnd308 stores the
  // whole body but answers 308 even when the package is complete.
  enum Kind { Status, Cut, ShortStore, StoreAnd308 } kind = Status;
  int status = 200;
  std::size_t keep = 0;  // bytes of the request body stored for Cut and ShortStore
};

class DriveUpload : public kestrix::test::LabServers {
 protected:
  void SetUp() override {
    LabServers::SetUp();
    route([this](const SeenRequest& r, char s) { return s == 'a' ? worker(r) : upload_host(r); });
  }

  // upload_url_ is read at request time, so a test can set it after SetUp(), once the port is
  // known. It is pasted into the JSON without escaping and must not hold quotes or backslashes.
  CannedResponse worker(const SeenRequest& r) {
    if (r.target != "/vault/init-upload") return answer(404);
    init_body_ = r.body;
    return answer(200, "{\"uploadUrl\": \"" + upload_url_ + "\"}");
  }

  // Tells the client how much has arrived. The Range header names the last stored byte, inclusive:
  // 5000000 stored bytes give "bytes=0-4999999". With nothing stored the header is left out, since
  // size() - 1 would wrap around.
  CannedResponse session_status() {
    if (stored_.size() == total_) return answer(200, "{}");
    if (stored_.empty()) return answer(308, "", {}, "Resume Incomplete");
    return answer(308, "", {{"Range", "bytes=0-" + std::to_string(stored_.size() - 1)}}, "Resume Incomplete");
  }

  CannedResponse upload_host(const SeenRequest& r) {
    if (r.method != "PUT" || r.target != "/upload") return answer(404);
    const auto cr = r.headers.find("content-range");
    if (cr != r.headers.end() && cr->second == "bytes */" + std::to_string(total_)) return session_status();
    ++data_puts_;
    ranges_.push_back(cr == r.headers.end() ? "" : cr->second);
    if (cr != r.headers.end()) {
      // Skips the six characters of "bytes "; the number ends at the dash, so "bytes
      // 5000000-16777215/33566777" gives 5000000.
      const std::size_t start = std::stoull(cr->second.substr(6));
      // Equality also refuses bytes sent twice, so a chunk is only ever appended at the end of
      // stored_. The refusal leaves steps_ untouched.
      if (start != stored_.size()) return answer(400, "", {}, "Offset mismatch");  // a byte would be skipped
    }
    Step step;
    if (!steps_.empty()) {
      step = steps_.front();
      steps_.pop_front();
    } else {
      // With no step left the host behaves normally. A PUT without Content-Range is the whole
      // package and gets 200; a chunk gets 308 until the total is reached.
      stored_ += r.body;
      return cr == r.headers.end() ? answer(200, "{}") : session_status();
    }
    switch (step.kind) {
      case Step::Status:
        return answer(step.status);
      case Step::Cut: {
        // substr() stops at the end of the body, so a keep larger than the chunk stores just the
        // chunk.
        stored_ += r.body.substr(0, step.keep);
        CannedResponse cut;
        cut.drop_connection = true;
        return cut;
      }
      case Step::ShortStore:
        stored_ += r.body.substr(0, step.keep);
        return session_status();
      case Step::StoreAnd308:
        stored_ += r.body;
        return answer(308, "", {{"Range", "bytes=0-" + std::to_string(stored_.size() - 1)}});
    }
    return answer(500);
  }

  // Writes a package of the given size and sets total_, which the upload host needs to recognise
  // offset queries and completion, so call it before uploading. Seeding with the size makes the
  // bytes repeatable, and random content lets a misplaced chunk show up in the comparison.
  fs::path make_package(std::size_t size) {
    std::string data(size, '\0');
    std::mt19937 gen(static_cast<unsigned>(size));
    for (auto& c : data) c = static_cast<char>(gen());
    const fs::path p = dir_.path() / "pkg.kxv";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the upload opens it.
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    total_ = size;
    package_ = data;
    return p;
  }

  void upload(const fs::path& p) { _upload_encrypted_file_to_drive(conn(), "tok", p.string(), "Entrega_01.kxv"); }

  // Writes the stored bytes to a file so that they pass through the same hash function as the
  // package.
  std::string stored_sha256() {
    const fs::path p = dir_.path() / "stored.bin";
    std::ofstream(p, std::ios::binary).write(stored_.data(), static_cast<std::streamsize>(stored_.size()));
    return calc_sha256(p.string());
  }

  std::string upload_url_ = "";
  std::string init_body_;
  // Bytes the host has accepted so far; its length is the offset it confirms.
  std::string stored_;
  std::string package_;
  std::size_t total_ = 0;
  int data_puts_ = 0;
  std::vector<std::string> ranges_;
  // Consumed from the front, one per PUT that carries data at the right offset.
  std::deque<Step> steps_;
};

constexpr std::size_t MiB16 = 16777216;

}  // namespace

// Exactly 16 MiB is still sent whole, without Content-Range. The init body is compared as text, so
// field order and spacing count as well.
TEST_F(DriveUpload, PackageOf16MiBGoesInOnePut) {
  upload_url_ = url_b("/upload");
  const fs::path p = make_package(MiB16);
  upload(p);
  EXPECT_EQ(init_body_, R"({"token": "tok", "fileName": "Entrega_01.kxv", "fileSize": 16777216, )"
                        R"("subfolder": "02_Organizado_Kestrix"})");
  const auto seen = b_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.count("content-range"), 0u);
  EXPECT_EQ(seen[0].headers.at("content-length"), "16777216");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/octet-stream");
  // The upload host must not receive the admin key, which is meant for the worker only.
  EXPECT_EQ(seen[0].headers.count("authorization"), 0u);
  // Compared inside EXPECT_TRUE so that a failure does not print 16 MiB of binary data.
  EXPECT_TRUE(stored_ == package_);
}

TEST_F(DriveUpload, EmptyPackageGoesInOnePutOfLengthZero) {
  upload_url_ = url_b("/upload");
  upload(make_package(0));
  const auto seen = b_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].headers.at("content-length"), "0");
}

// One byte past the limit switches to chunks. Ranges are inclusive, so the second chunk, a single
// byte, has the same number as start and end.
TEST_F(DriveUpload, PackageOneByteLargerGoesInTwoChunks) {
  upload_url_ = url_b("/upload", "127.0.0.1");
  const fs::path p = make_package(MiB16 + 1);
  LabConnection c = conn();
  // The address uses the numeric host here, so the permitted domain has to change with it; conn()
  // would permit localhost.
  c.drive_api_domain = "127.0.0.1";
  _upload_encrypted_file_to_drive(c, "tok", p.string(), "Entrega_01.kxv");
  EXPECT_EQ(ranges_, (std::vector<std::string>{"bytes 0-16777215/16777217", "bytes 16777216-16777216/16777217"}));
  for (const auto& r : b_->requests()) EXPECT_EQ(r.headers.count("authorization"), 0u);
  EXPECT_TRUE(stored_ == package_);
  EXPECT_TRUE(waits().empty());
}

TEST_F(DriveUpload, RetryableStatusesWaitThenSucceed) {
  upload_url_ = url_b("/upload");
  const fs::path p = make_package(MiB16 + 100);
  // Two failures use up the steps, and the third attempt is stored. The wait doubles from 1.5 to
  // 3.0 seconds.
  steps_ = {{Step::Status, 503}, {Step::Status, 503}};
  upload(p);
  EXPECT_EQ(waits(), (std::vector<double>{1.5, 3.0}));
  EXPECT_TRUE(stored_ == package_);
}

TEST_F(DriveUpload, StatusesThatFail) {
  struct Case {
    std::size_t size;
    std::vector<Step> steps;
    int http_status;    // an HttpStatusError with this status, or
    std::string text;   // a plain error with this text
    int puts;
  };
  // Chunked uploads give up at the third 503, but 404 and 401 end them at once. 202 and 204 are
  // successes in HTTP terms and still fail, as they do not confirm a finished upload. The
  // StoreAnd308 row stores 16777216 and then 100 bytes, so the last answer covers the whole
  // package yet never says it is done. The 1000-byte packages go in one PUT, which is not retried.
  const std::vector<Case> cases = {
      {MiB16 + 100, {{Step::Status, 503}, {Step::Status, 503}, {Step::Status, 503}}, 503, "", 3},
      {MiB16 + 100, {{Step::Status, 404}}, 404, "", 1},
      {MiB16 + 100, {{Step::Status, 401}}, 401, "", 1},
      {MiB16 + 100, {{Step::Status, 202}}, 0, "HTTP 202", 1},
      {MiB16 + 100, {{Step::Status, 204}}, 0, "HTTP 204", 1},
      {MiB16 + 100, {{Step::StoreAnd308}, {Step::StoreAnd308}}, 0, "HTTP 308", 2},
      {1000, {{Step::Status, 503}}, 503, "", 1},
      {1000, {{Step::Status, 202}}, 0, "HTTP 202 no upload de Entrega_01.kxv", 1},
      {1000, {{Step::Status, 308}}, 308, "", 1},
  };
  for (const auto& c : cases) {
    // Starts new servers for the row, on ports of their own, so the address must be built again
    // afterwards. SetUp() does not clear the recorded state, hence the resets below.
    SetUp();
    upload_url_ = url_b("/upload");
    stored_.clear();
    ranges_.clear();
    data_puts_ = 0;
    const fs::path p = make_package(c.size);
    steps_.assign(c.steps.begin(), c.steps.end());
    try {
      upload(p);
      ADD_FAILURE() << "succeeded: " << c.text << c.http_status;
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), c.http_status) << e.what();
    } catch (const KestrixError& e) {
      // Status 0 marks the rows that expect a plain error, so a row that names a status fails if
      // it lands here.
      EXPECT_EQ(c.http_status, 0) << e.what();
      EXPECT_EQ(e.what(), c.text);
    }
    EXPECT_EQ(data_puts_, c.puts) << c.text << c.http_status;
  }
}

TEST_F(DriveUpload, CutConnectionResumesFromConfirmedOffset) {
  upload_url_ = url_b("/upload");
  const fs::path p = make_package(2 * MiB16 + 12345);
  // The host keeps 5000000 bytes of the first chunk before the line drops. The client must ask for
  // the offset and send only the rest of that chunk, up to 16777215, and not start a new 16 MiB
  // chunk from there. The total is 2 * 16777216 + 12345 = 33566777.
  steps_ = {{Step::Cut, 0, 5000000}};
  upload(p);
  EXPECT_EQ(waits(), std::vector<double>{1.5});
  // Stops the test before ranges_[1] is read if there was no second PUT.
  ASSERT_GE(ranges_.size(), 2u);
  EXPECT_EQ(ranges_[1], "bytes 5000000-16777215/33566777");
  EXPECT_EQ(stored_sha256(), calc_sha256(p.string()));
}

TEST_F(DriveUpload, ShortRangeOn308ResendsTheRest) {
  upload_url_ = url_b("/upload");
  const fs::path p = make_package(2 * MiB16 + 12345);
  // The host confirms bytes 0 to 1048575, so the next range starts at 1048576. A short
  // confirmation is progress and not a failure, which is why no wait is recorded.
  steps_ = {{Step::ShortStore, 0, 1048576}};
  upload(p);
  ASSERT_GE(ranges_.size(), 2u);
  EXPECT_EQ(ranges_[1], "bytes 1048576-16777215/33566777");
  EXPECT_TRUE(waits().empty());
  EXPECT_EQ(stored_sha256(), calc_sha256(p.string()));
}

TEST_F(DriveUpload, ThreeCutsInARowFailWithTheTransportError) {
  upload_url_ = url_b("/upload");
  const fs::path p = make_package(MiB16 + 10);
  // 100 bytes arrive before each cut, but this partial progress does not reset the failure count,
  // and the third cut ends the upload.
  steps_ = {{Step::Cut, 0, 100}, {Step::Cut, 0, 100}, {Step::Cut, 0, 100}};
  EXPECT_THROW(upload(p), NetworkError);
  EXPECT_EQ(data_puts_, 3);
}

TEST_F(DriveUpload, RangeBeyondWhatWasSentFails) {
  upload_url_ = url_b("/upload");
  const fs::path p = make_package(MiB16 + 10);
  route([this](const SeenRequest& r, char s) {
    if (s == 'a') return worker(r);
    // Confirms bytes up to 16777221 after only 16777216 were sent. The value still lies inside the
    // package, so comparing it with the file size would not catch it; continuing from there would
    // lose six bytes.
    return answer(308, "", {{"Range", "bytes=0-" + std::to_string(MiB16 + 5)}});
  });
  EXPECT_THROW(upload(p), KestrixError);
}

TEST_F(DriveUpload, CancelBeforeAChunkAndRefusedUploadAddress) {
  upload_url_ = url_b("/upload");
  const fs::path p = make_package(MiB16 + 10);
  // Set before the upload begins, so not one data PUT may reach the host.
  cancel_ = true;
  try {
    upload(p);
    ADD_FAILURE() << "not cancelled";
  } catch (const LabCancelledError& e) {
    EXPECT_STREQ(e.what(), "Cancelado pelo especialista.");
  }
  EXPECT_EQ(data_puts_, 0);
  // conn() points to this same flag, so it must be cleared or the next uploads would end as
  // cancelled and not as refused.
  cancel_ = false;
  upload_url_ = "";  // a missing address is refused like a foreign one
  EXPECT_THROW(upload(p), KestrixError);
  // Host and port are right here and only the scheme is wrong.
  upload_url_ = "http://localhost:" + std::to_string(b_->port()) + "/upload";
  EXPECT_THROW(upload(p), KestrixError);
  EXPECT_EQ(data_puts_, 0);
}

// Provokes five different failures and searches their messages, and what was printed meanwhile,
// for the key. They are a refused upload, a refused download, a redirect to http, a connection to
// port 1 and a missing CA file.
TEST_F(DriveUpload, AdminKeyNeverAppearsInErrorsOrStandardError) {
  ::setenv(LAB_ADMIN_KEY_ENV, kestrix::test::DISTINCT_ADMIN_KEY, 1);
  std::vector<std::string> texts;
  auto collect = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      texts.push_back(e.what());
    }
  };
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const fs::path p = make_package(2000);
  route([](const SeenRequest&, char) { return answer(401, "bad key", {}, "Unauthorized"); });
  collect([&] { upload(p); });
  collect([&] { _worker_download_file(conn(), "tok", "F", (dir_.path() / "d.kxv").string(), 10); });
  route([](const SeenRequest&, char) { return answer(302, "", {{"Location", "http://localhost/"}}); });
  collect([&] { _worker_post_json(conn(), "/lab/list-incoming", JsonValue::object()); });
  LabConnection dead = conn();
  dead.lab_cfg["worker_url"] = "https://localhost:1";
  collect([&] { _worker_post_json(dead, "/lab/list-incoming", JsonValue::object()); });
  dead.ca_file = (dir_.path() / "missing-ca.pem").string();
  dead.lab_cfg["worker_url"] = url_a("");
  collect([&] { _worker_post_json(dead, "/lab/list-incoming", JsonValue::object()); });
  // Ends the capture before the checks, so that their own failure messages are printed normally.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Each of the five calls must have thrown; one that succeeded would leave no text to search and
  // the test would prove less.
  EXPECT_EQ(texts.size(), 5u);
  for (const auto& t : texts) EXPECT_EQ(t.find(kestrix::test::DISTINCT_ADMIN_KEY), std::string::npos) << t;
  EXPECT_EQ(err.find(kestrix::test::DISTINCT_ADMIN_KEY), std::string::npos);
  EXPECT_EQ(out.find(kestrix::test::DISTINCT_ADMIN_KEY), std::string::npos);
  // The key did go where it belongs.
  ASSERT_FALSE(a_->requests().empty());
  // Without this the searches would also pass if the key had never been used.
  EXPECT_EQ(a_->requests()[0].headers.at("authorization"), std::string("Bearer ") + kestrix::test::DISTINCT_ADMIN_KEY);
}
