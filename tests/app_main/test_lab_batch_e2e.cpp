// A whole lab batch in local mode on the real program: the lab window opened with the keyboard
// chord and Start clicked and confirmed with the pointer through the X server; generated photos
// with EXIF dates, a clip and a PDF sealed with the product's writer beside a contract and a path
// map; the organiser of the main window runs over the decrypted staging; the delivery opens with
// the tests' independent container decoder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <exiv2/exiv2.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "kestrix/constants_i18n/glyph_coverage.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_decrypt.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_delivery.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_worker.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "kestrix/vault_bridge/vault/forensic_audit.hpp"
#include "kestrix/ui_modals/vault_bridge/window/lab_batch_binding.hpp"
#include "kestrix/ui_modals/vault_bridge/window/quorvane_bridge_modal.hpp"
#include "support/tls_test_server.hpp"
#include <fmt/format.h>
#include "run_tree_fixture.hpp"
#include "support/event_pump.hpp"
#include "support/screenshot.hpp"
#include "support/xtest_input.hpp"
#include "vault_bridge/vault/reference_codec.hpp"

using namespace kestrix;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPwd = "lab-e2e-pass-7d31";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() || e.is_symlink()) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void settle(KestrixApp& app, std::chrono::milliseconds d = 250ms) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    if (!app.do_one_event(false)) std::this_thread::sleep_for(1ms);
  }
}

int winfo(KestrixApp& app, const char* what, const std::string& path) {
  return static_cast<int>(app.call({"winfo", what, path}).as_int());
}

void click(KestrixApp& app, const std::string& path) {
  app.update();
  const int x = winfo(app, "rootx", path) + winfo(app, "width", path) / 2;
  const int y = winfo(app, "rooty", path) + winfo(app, "height", path) / 2;
  test::xtest_click_at(x, y);
}

// The message boxes Tk shows: each one's text is recorded and its "yes" (or "ok") button
// clicked with the pointer through the X server, from a timer that also runs inside the box's
// own wait.
struct MessageBoxAnswerer {
  struct Seen {
    std::string title, text;
  };
  std::vector<Seen> seen;

  std::string find_box(KestrixApp& app, const std::string& root) {
    for (const tk::Obj& child : app.call({"winfo", "children", root}).as_list()) {
      const std::string p = child.str();
      if (p.size() >= 16 && p.compare(p.size() - 16, 16, "__tk__messagebox") == 0) return p;
      const std::string deeper = find_box(app, p);
      if (!deeper.empty()) return deeper;
    }
    return {};
  }

  void install(KestrixApp& app) {
    const std::string cmd = app.create_command(std::function<void()>([this, &app] {
      const std::string box = find_box(app, ".");
      if (!box.empty() && app.eval("winfo", "viewable", box) == "1") {
        std::string button = box + ".yes";
        if (app.eval("winfo", "exists", button) != "1") button = box + ".ok";
        if (app.eval("winfo", "exists", button) == "1") {
          const std::string id = app.eval("winfo", "id", box);
          // Seen first on this tick; clicked from the next one on while it stays open.
          if (seen_ids_.insert(id).second) {
            seen.push_back({app.eval("wm", "title", box), app.eval(box + ".msg", "cget", "-text")});
          } else {
            click(app, button);
          }
        }
      }
    }));
    app.eval("proc", "::e2e_answer_loop", "", "after 150 ::e2e_answer_loop; " + cmd);
    app.eval("after", "150", "::e2e_answer_loop");
  }
  std::set<std::string> seen_ids_;
};

void exif_date(const fs::path& p, const std::string& when) {
  auto image = Exiv2::ImageFactory::open(p.string());
  image->readMetadata();
  Exiv2::ExifData& ed = image->exifData();
  ed["Exif.Photo.DateTimeOriginal"] = when;
  ed["Exif.Image.DateTime"] = when;
  image->writeMetadata();
}

// A small one-page PDF with a line of text.
std::string tiny_pdf() {
  const std::string stream = "BT /F1 18 Tf 72 720 Td (Contrato de servico) Tj ET";
  std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

class LabBatchEndToEnd : public test::FreshHome {
 protected:
  fs::path config() const { return home.path() / ".kestrix_logs" / "lab_config.json"; }
  fs::path stage() const { return home.path() / "stage"; }
  fs::path inbox() const { return stage() / vault_bridge::INCOMING_DIR_NAME; }

  // Seals the plain file `plain` into the inbox as `package`.
  void seal(const fs::path& plain, const std::string& package) {
    vault::encrypt_file_bridge(plain.string(), (inbox() / package).string(), kPwd);
  }
  void seal_text(const std::string& text, const std::string& package) {
    const fs::path p = plain_dir.path() / ("text_" + package);
    test::write_file(p, text);
    seal(p, package);
  }
  // The sealed bytes of the plain file `plain`.
  std::string sealed_bytes(const fs::path& plain) {
    const fs::path e = plain_dir.path() / "sealed.tmp";
    vault::encrypt_file_bridge(plain.string(), e.string(), kPwd);
    std::string out = slurp(e);
    fs::remove(e);
    return out;
  }
  std::string sealed_text(const std::string& text) {
    const fs::path p = plain_dir.path() / "text.tmp";
    test::write_file(p, text);
    std::string out = sealed_bytes(p);
    fs::remove(p);
    return out;
  }
  void write_config(const std::string& extra) {
    fs::create_directories(config().parent_path());
    std::ofstream(config(), std::ios::binary)
        << "{" + extra + R"("default_staging_dir": ")" + stage().string() + R"("})";
    ::chmod(config().c_str(), 0600);
  }
  // The user's own interrupted run: its checkpoint is to be back after the batch, unchanged.
  void put_own_checkpoint(KestrixApp& app) {
    const std::string cfg = config().string();
    app._lab_config_candidates = [cfg] { return std::vector<std::string>{"", "", cfg}; };
    ASSERT_FALSE(app.incomplete_session_path.empty());
    fs::create_directories(fs::path(app.incomplete_session_path).parent_path());
    test::write_file(app.incomplete_session_path, own_checkpoint);
  }
  void expect_idle_with_own_checkpoint(KestrixApp& app) {
    EXPECT_FALSE(app.is_processing.load());
    EXPECT_EQ(app.eval(app.lbl_status, "cget", "-text"), app.t("status_ready"));
    EXPECT_EQ(slurp(app.incomplete_session_path), own_checkpoint);
    EXPECT_EQ(app.eval(win->btn_start, "cget", "-state"), "normal");
  }

  test::TempDir plain_dir;
  const std::string own_checkpoint = "{\"the user's\": \"run\"}";

  // The client's files, as they were before sealing.
  void make_client_files() {
    fs::create_directories(src);
    test::write_gradient_jpeg(src / "praia.jpg", 800, 600, 0);
    exif_date(src / "praia.jpg", "2019:07:14 10:20:30");
    test::write_gradient_jpeg(src / "festa.jpg", 640, 480, 40);
    exif_date(src / "festa.jpg", "2021:12:24 21:05:00");
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=10:duration=4", "-pix_fmt", "yuv420p",
                                  "-metadata", "creation_time=2020-05-01T09:30:00Z", (src / "passeio.mp4").string()}));
    ASSERT_TRUE(fs::exists(src / "passeio.mp4"));
    test::write_file(src / "contrato.pdf", tiny_pdf());
    for (const char* n : {"praia.jpg", "festa.jpg", "passeio.mp4", "contrato.pdf"}) {
      originals[calc_sha256((src / n).string())] = n;
    }
    ASSERT_EQ(originals.size(), 4u);
  }

  // Opens the lab window with the chord, fills the form for `mode`, clicks Start and answers the
  // boxes with the pointer, and waits until the batch has ended and the main window is idle.
  void run_batch(KestrixApp& app, const std::string& mode) {
    // The window opens with the chord from the keyboard.
    test::pump_events_until(app, [&] { return app.eval("winfo", "viewable", ".") == "1"; });
    app.eval("focus", "-force", ".");
    settle(app);
    test::xtest_key_control_shift("l");
    test::pump_events_until(app, [&] { return static_cast<bool>(app._last_lab_bridge.lock()); });
    win = app._last_lab_bridge.lock();
    auto& w = win;
    ASSERT_TRUE(w) << "the chord opened no lab window";
    test::pump_events_until(app, [&] { return app.eval("winfo", "viewable", w->path()) == "1"; });
    settle(app, 400ms);
    EXPECT_EQ(w->form_values().staging, stage().string());
    app.set_var(w->var_token, "TOKEN-E2E-ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    app.set_var(w->var_password, kPwd);
    app.set_var(w->var_mode, mode);
    app.set_var(w->var_av_scan, "0");
    app.set_var(w->var_av_pause, "0");
    settle(app);

    answers.install(app);
    click(app, w->btn_start);
    test::pump_events_until(app, [&] { return w->state()->_is_running.load() || !answers.seen.empty(); }, 20000);
    test::pump_events_until(app, [&] {
      return !w->state()->_is_running.load() && !app._lab_batch_active.load() && !app.is_processing.load();
    }, 240000);
    settle(app, 800ms);
    console = app.eval(w->txt_console, "get", "1.0", "end-1c");
  }

  fs::path src = plain_dir.path() / "src";
  std::map<std::string, std::string> originals;  // SHA-256 -> name
  MessageBoxAnswerer answers;
  std::shared_ptr<QuorvaneBridgeModal> win;
  std::string console;
};

}  // namespace

TEST_F(LabBatchEndToEnd, LocalBatchOnTheRealProgramDeliversTheOrganisedTree) {
  if (!test::xtest_available()) GTEST_SKIP() << "the display has no XTest extension";
  make_client_files();
  ASSERT_FALSE(HasFatalFailure());

  fs::create_directories(inbox());
  ::chmod(stage().c_str(), 0700);
  ::chmod(inbox().c_str(), 0700);
  seal(src / "praia.jpg", "p1.enc");
  seal(src / "festa.jpg", "p2.enc");
  seal(src / "passeio.mp4", "p3.enc");
  seal(src / "contrato.pdf", "p4.enc");
  seal_text(R"({"version":1,"entries":{"p1.enc":"Viagem/praia.jpg","p2.enc":"Natal/festa.jpg",)"
            R"("p3.enc":"Viagem/passeio.mp4","p4.enc":"Papeis/contrato.pdf"}})",
            vault_bridge::BRIDGE_PATH_MAP_ENC_NAME);
  seal_text(R"({"clientName":"Bia","refCode":"REF-E2E-01","includeDocuments":true})",
            std::string(vault_bridge::CONTRACT_FILE_NAME) + ".enc");

  write_config(R"("worker_url": "https://lab.example.invalid", )");
  KestrixApp app;
  put_own_checkpoint(app);
  ASSERT_FALSE(HasFatalFailure());

  run_batch(app, "local");
  ASSERT_FALSE(HasFatalFailure());
  auto w = win;
  test::grab_window(app, w->path()).save_png(test::screenshot_dir() + "/lab_batch_e2e_end.png");

  // Two boxes: the confirmation of Start and the end of the batch; no error box.
  ASSERT_EQ(answers.seen.size(), 2u) << console;
  EXPECT_EQ(answers.seen[0].text, app.t("vb_confirm_start"));
  EXPECT_EQ(answers.seen[1].text, app.t("vb_done_msg")) << answers.seen[1].title << "\n" << console;
  EXPECT_EQ(console.find(vault_bridge::BATCH_ERROR_LINE_PREFIX), std::string::npos) << console;
  // The PDF is not among the organised files: the operator is told, though nothing is purged here.
  EXPECT_NE(console.find("⚠️ 1 arquivo(s) do cliente sem correspondência garantida na entrega local"),
            std::string::npos)
      << console;

  // The delivery opens with the independent decoder into the path map's tree.
  const fs::path deliv = stage() / vault_bridge::DELIVERY_DIR_NAME;
  std::string map_text;
  ASSERT_EQ(test::ref_decrypt(slurp(deliv / vault_bridge::BRIDGE_PATH_MAP_ENC_NAME), kPwd, map_text), test::RefOutcome::ok)
      << console;
  const vault_bridge::PathMap map = vault_bridge::path_map_from_document(JsonValue::parse(map_text));
  std::map<std::string, std::string> tree;  // relative path -> original name
  const fs::path opened = plain_dir.path() / "opened";
  std::vector<std::string> records;
  for (const auto& [pkg, rel] : map.entries()) {
    std::string plain;
    ASSERT_EQ(test::ref_decrypt(slurp(deliv / pkg), kPwd, plain), test::RefOutcome::ok) << pkg;
    const fs::path out = opened / rel;
    fs::create_directories(out.parent_path());
    test::write_file(out, plain);
    const std::string sha = calc_sha256(out.string());
    // Every file of the output travels: the organiser's own records and reports (its run
    // history, the collection report) beside the client's files.
    if (!originals.count(sha)) {
      records.push_back(rel);
      continue;
    }
    tree[rel] = originals[sha];
  }
  std::set<std::string> delivered;
  for (const auto& [rel, name] : tree) delivered.insert(name);
  // The organiser takes photos and videos; the PDF is no picture, so it is not delivered and its
  // package stays in the inbox.
  EXPECT_EQ(delivered, (std::set<std::string>{"praia.jpg", "festa.jpg", "passeio.mp4"}))
      << map_text << console << app.eval(app.txt_log, "get", "1.0", "end-1c");
  EXPECT_TRUE(fs::exists(inbox() / "p4.enc"));
  for (const std::string& r : records) {
    const std::string ext = fs::path(r).extension().string();
    // (The library's lock, when the organiser's run still holds it, is one of its records too.)
    EXPECT_TRUE(ext == ".jsonl" || ext == ".html" || ext == ".csv" || ext == ".json" || ext == ".txt" ||
                fs::path(r).filename() == LIBRARY_LOCK_FILE_NAME)
        << r;
  }
  // The photos are filed by their EXIF dates.
  for (const auto& [rel, name] : tree) {
    if (name == "praia.jpg") {
      EXPECT_NE(rel.find("2019"), std::string::npos) << rel;
    }
    if (name == "festa.jpg") {
      EXPECT_NE(rel.find("2021"), std::string::npos) << rel;
    }
    if (name == "passeio.mp4") {
      EXPECT_NE(rel.find("2020"), std::string::npos) << rel;
    }
  }
  std::string affidavit;
  ASSERT_EQ(test::ref_decrypt(slurp(deliv / vault_bridge::AFFIDAVIT_PACKAGE_NAME), kPwd, affidavit), test::RefOutcome::ok);
  EXPECT_NE(affidavit.find("REF-E2E-01"), std::string::npos);

  // Under the staging root only encrypted files remain.
  for (const std::string& f : files_under(stage())) {
    EXPECT_TRUE(f.size() > 4 && f.substr(f.size() - 4) == ".enc") << f;
  }
  EXPECT_FALSE(fs::exists(stage() / vault_bridge::DECRYPTED_DIR_NAME));
  EXPECT_FALSE(fs::exists(stage() / vault_bridge::ORGANIZED_DIR_NAME));

  // The audit folder holds both saves of the forensic record.
  int affidavits = 0, ledgers = 0;
  for (const std::string& f : files_under(vault::get_forensic_audit_dir())) {
    const std::string leaf = fs::path(f).filename().string();
    affidavits += leaf.rfind("AUDITORIA_", 0) == 0 ? 1 : 0;
    ledgers += leaf.rfind("LEDGER_", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(affidavits, 2);
  EXPECT_EQ(ledgers, 2);

  // The main window is idle with the user's checkpoint back.
  expect_idle_with_own_checkpoint(app);
  app.eval("after", "cancel", "::e2e_answer_loop");
  w->_on_close();
  settle(app);
}

namespace {

// The lab worker and the cloud store's upload host: two HTTPS servers on this machine with a
// certificate made here, trusted through the batch's connection settings only.
struct CloudServers {
  explicit CloudServers(const fs::path& dir) {
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) ::unsetenv(v);
    auto [cert, key] = test::make_self_signed_cert(dir);
    ca = cert;
    worker = std::make_unique<test::TlsTestServer>(cert, key, [this](const test::SeenRequest& r) { return on_worker(r); });
    upload = std::make_unique<test::TlsTestServer>(cert, key, [this](const test::SeenRequest& r) { return on_upload(r); });
  }
  std::string worker_url() const { return "https://localhost:" + std::to_string(worker->port()); }

  static test::CannedResponse answer(int status, std::string body) {
    test::CannedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  test::CannedResponse on_worker(const test::SeenRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back(r.target);
    const JsonValue body = JsonValue::parse(r.body.empty() ? std::string("{}") : r.body);
    if (r.target == "/lab/list-incoming") {
      JsonValue files = JsonValue::array();
      for (std::size_t i = 0; i < remote.size(); ++i) {
        files.push_back({{"name", remote[i].first}, {"size", remote[i].second.size()}, {"id", std::to_string(i)}});
      }
      return answer(200, JsonValue({{"clientName", "Ana"}, {"clientEmail", "ana@x.invalid"}, {"files", files}}).dump());
    }
    if (r.target == "/lab/download-incoming") {
      return answer(200, remote.at(std::stoul(body["fileId"].get<std::string>())).second);
    }
    if (r.target == "/vault/init-upload") {
      const std::string name = body["fileName"].get<std::string>();
      uploads_named.push_back(name);
      return answer(200, JsonValue({{"uploadUrl", "https://localhost:" + std::to_string(upload->port()) + "/upload/" + name}}).dump());
    }
    if (r.target == "/lab/purge-incoming") return answer(200, R"({"ok": true, "deleted": 6})");
    if (r.target == "/lab/notify-delivery") {
      notified = body;
      return answer(200, R"({"emailSent": true})");
    }
    return answer(404, "");
  }
  test::CannedResponse on_upload(const test::SeenRequest& r) {
    std::lock_guard<std::mutex> lock(mu);
    if (r.method != "PUT" || r.target.rfind("/upload/", 0) != 0) return answer(404, "");
    stored[r.target.substr(8)] += r.body;
    return answer(200, "{}");
  }
  bool called(const std::string& target) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(calls.begin(), calls.end(), target) != calls.end();
  }

  std::string ca;
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> remote;
  std::vector<std::string> calls, uploads_named;
  std::map<std::string, std::string> stored;
  JsonValue notified;
  std::unique_ptr<test::TlsTestServer> worker, upload;
};

}  // namespace

TEST_F(LabBatchEndToEnd, CloudBatchOnTheRealProgramUploadsAndKeepsTheInboxForTheUndeliveredPdf) {
  if (!test::xtest_available()) GTEST_SKIP() << "the display has no XTest extension";
  make_client_files();
  ASSERT_FALSE(HasFatalFailure());
  test::TempDir certs;
  CloudServers servers(certs.path());
  servers.remote = {
      {"p1.enc", sealed_bytes(src / "praia.jpg")},
      {"p2.enc", sealed_bytes(src / "festa.jpg")},
      {"p3.enc", sealed_bytes(src / "passeio.mp4")},
      {"p4.enc", sealed_bytes(src / "contrato.pdf")},
      {vault_bridge::BRIDGE_PATH_MAP_ENC_NAME, sealed_text(R"({"p1.enc":"Viagem/praia.jpg","p2.enc":"Natal/festa.jpg",)"
                                                   R"("p3.enc":"Viagem/passeio.mp4","p4.enc":"Papeis/contrato.pdf"})")},
      {std::string(vault_bridge::CONTRACT_FILE_NAME) + ".enc", sealed_text(R"({"refCode":"REF-E2E-02"})")},
  };
  fs::create_directories(stage());
  ::chmod(stage().c_str(), 0700);
  write_config(R"("worker_url": ")" + servers.worker_url() + R"(", "admin_master_key": "KX-E2E-ADMIN", )");

  KestrixApp app;
  put_own_checkpoint(app);
  ASSERT_FALSE(HasFatalFailure());
  vault_bridge::LabBatchOptions options;
  options.connection.ca_file = servers.ca;
  options.connection.drive_api_domain = "localhost";
  options.connection.sleep_for = [](double) {};
  app._lab_bridge_start_batch = make_lab_batch_start(options);

  run_batch(app, "cloud");
  ASSERT_FALSE(HasFatalFailure());
  test::grab_window(app, win->path()).save_png(test::screenshot_dir() + "/lab_batch_e2e_cloud_end.png");
  ASSERT_EQ(answers.seen.size(), 2u) << console;
  EXPECT_EQ(answers.seen[1].text, app.t("vb_done_msg")) << answers.seen[1].title << "\n" << console;

  // The packages went up in order, the path map and the affidavit last.
  std::vector<std::string> named;
  std::map<std::string, std::string> stored;
  {
    std::lock_guard<std::mutex> lock(servers.mu);
    named = servers.uploads_named;
    stored = servers.stored;
  }
  ASSERT_GE(named.size(), 5u) << console;
  EXPECT_EQ(named[named.size() - 2], vault_bridge::BRIDGE_PATH_MAP_ENC_NAME);
  EXPECT_EQ(named.back(), vault_bridge::AFFIDAVIT_PACKAGE_NAME);
  for (std::size_t i = 0; i + 2 < named.size(); ++i) {
    EXPECT_EQ(named[i].rfind(fmt::format("pkg_{:06}_", i + 1), 0), 0u) << named[i];
  }
  // The uploads open with the independent decoder into the path map's tree.
  std::string map_text;
  ASSERT_EQ(test::ref_decrypt(stored[vault_bridge::BRIDGE_PATH_MAP_ENC_NAME], kPwd, map_text), test::RefOutcome::ok);
  const vault_bridge::PathMap map = vault_bridge::path_map_from_document(JsonValue::parse(map_text));
  std::set<std::string> delivered;
  for (const auto& [pkg, rel] : map.entries()) {
    std::string plain;
    ASSERT_EQ(test::ref_decrypt(stored[pkg], kPwd, plain), test::RefOutcome::ok) << pkg;
    const fs::path out = plain_dir.path() / "opened" / rel;
    fs::create_directories(out.parent_path());
    test::write_file(out, plain);
    const std::string sha = calc_sha256(out.string());
    if (originals.count(sha)) delivered.insert(originals[sha]);
  }
  EXPECT_EQ(delivered, (std::set<std::string>{"praia.jpg", "festa.jpg", "passeio.mp4"})) << map_text;
  // The PDF was not delivered: the client's inbox stays, with the warning line; the notice goes.
  EXPECT_FALSE(servers.called("/lab/purge-incoming"));
  EXPECT_NE(console.find("⚠️ 1 arquivo(s) do cliente sem correspondência garantida na entrega"), std::string::npos)
      << console;
  EXPECT_TRUE(servers.called("/lab/notify-delivery"));
  // The session's staging is gone; nothing plain is left under the staging root.
  EXPECT_NE(console.find(drawn_text("🧹 100% do staging local destruído")), std::string::npos) << console;
  for (const std::string& f : files_under(stage())) {
    EXPECT_TRUE(f.size() > 4 && f.substr(f.size() - 4) == ".enc") << f;
  }
  int affidavits = 0, ledgers = 0;
  for (const std::string& f : files_under(vault::get_forensic_audit_dir())) {
    const std::string leaf = fs::path(f).filename().string();
    affidavits += leaf.rfind("AUDITORIA_", 0) == 0 ? 1 : 0;
    ledgers += leaf.rfind("LEDGER_", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(affidavits, 2);
  EXPECT_EQ(ledgers, 2);
  expect_idle_with_own_checkpoint(app);
  app.eval("after", "cancel", "::e2e_answer_loop");
  win->_on_close();
  settle(app);
}

// Every client file organised and delivered: the inbox in the cloud is purged; two packages that
// the path map names alike: it is kept.
TEST_F(LabBatchEndToEnd, CloudBatchPurgesOnlyWhenEveryClientFileWasDelivered) {
  if (!test::xtest_available()) GTEST_SKIP() << "the display has no XTest extension";
  make_client_files();
  ASSERT_FALSE(HasFatalFailure());
  for (const bool collide : {false, true}) {
    SCOPED_TRACE(collide ? "names alike" : "all delivered");
    test::TempDir certs;
    CloudServers servers(certs.path());
    servers.remote = {
        {"p1.enc", sealed_bytes(src / "praia.jpg")},
        {"p2.enc", sealed_bytes(src / "festa.jpg")},
        {"p3.enc", sealed_bytes(src / "passeio.mp4")},
        {vault_bridge::BRIDGE_PATH_MAP_ENC_NAME,
         sealed_text(collide ? R"({"p1.enc":"Viagem/foto.jpg","p2.enc":"Viagem/foto.jpg","p3.enc":"Viagem/passeio.mp4"})"
                             : R"({"p1.enc":"Viagem/praia.jpg","p2.enc":"Natal/festa.jpg","p3.enc":"Viagem/passeio.mp4"})")},
    };
    fs::create_directories(stage());
    ::chmod(stage().c_str(), 0700);
    write_config(R"("worker_url": ")" + servers.worker_url() + R"(", "admin_master_key": "KX-E2E-ADMIN", )");
    KestrixApp app;
    put_own_checkpoint(app);
    ASSERT_FALSE(HasFatalFailure());
    vault_bridge::LabBatchOptions options;
    options.connection.ca_file = servers.ca;
    options.connection.drive_api_domain = "localhost";
    options.connection.sleep_for = [](double) {};
    app._lab_bridge_start_batch = make_lab_batch_start(options);
    answers = MessageBoxAnswerer{};
    run_batch(app, "cloud");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(answers.seen.size(), 2u) << console;
    EXPECT_EQ(answers.seen[1].text, app.t("vb_done_msg")) << console;
    EXPECT_EQ(servers.called("/lab/purge-incoming"), !collide) << console;
    EXPECT_EQ(console.find("NÃO foi apagada") != std::string::npos, collide) << console;
    EXPECT_TRUE(servers.called("/lab/notify-delivery"));
    EXPECT_NE(console.find(drawn_text("🧹 100% do staging local destruído")), std::string::npos) << console;
    expect_idle_with_own_checkpoint(app);
    app.eval("after", "cancel", "::e2e_answer_loop");
    win->_on_close();
    win.reset();
    settle(app);
  }
}
