// The verified transfer and the destination on the real application object: committed files in
// the run manifest, a given-up file in the skipped-items report with the window's profile, its
// line in the log pane, and left-out destination arguments taken from the window's settings.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

class TransferOnAppTest : public test::FreshHome {
 protected:
  const fs::path lib = home / "Library";
  const fs::path in = home / "in";
};

std::string pane_text(KestrixApp& app) { return app.eval(app.txt_log, "get", "1.0", "end-1c"); }

TEST_F(TransferOnAppTest, CommitsAreJournalledAndAGivenUpFileIsReported) {
  KestrixApp app;
  KestrixApp& host = app;  // the pipeline feature class, on the run journal's transfer host
  app.var_dst.set(lib.string());
  app.var_profile.set("music");
  fs::create_directories(in);
  test::write_file(in / "a.jpg", "bytes of a");
  test::write_file(in / "b.jpg", "bytes of b");
  const std::string primary = app._start_new_manifest(false, "");
  ASSERT_FALSE(primary.empty());
  app._init_skipped_csv_report((lib / "Kestrix media").string(), false);

  const std::string dst = (lib / "Kestrix media/2020/01/a.jpg").string();
  auto [ok, committed] = host.safe_transfer_file((in / "a.jpg").string(), dst);
  EXPECT_TRUE(ok);
  EXPECT_EQ(committed, dst);
  EXPECT_FALSE(fs::exists(in / "a.jpg"));
  EXPECT_EQ(test::read_file(dst), "bytes of a");
  const std::string manifest = test::read_file(primary);
  const JsonValue entry = json_loads(manifest.substr(0, manifest.find('\n')));
  EXPECT_EQ(entry.at("action"), "moved_atomic");
  EXPECT_EQ(entry.at("final_dst"), dst);

  // An unreadable source (EINVAL at the open): one row with the window's profile, one log line.
  FileSystemOps ops = real_file_system_ops();
  const std::string b = (in / "b.jpg").string();
  auto real_open = ops.open;
  ops.open = [&](const std::string& p, int flags, mode_t mode) { return p == b ? -EINVAL : real_open(p, flags, mode); };
  {
    ScopedFileSystemOps scoped(ops);
    auto r = host.safe_transfer_file(b, (lib / "Kestrix media/2020/01/b.jpg").string(), true);
    EXPECT_FALSE(r.first);
  }
  EXPECT_EQ(app._skipped_csv_count(), 1);
  const std::string row = test::read_file(app._skipped_csv_targets()[0]);
  EXPECT_NE(row.find("music"), std::string::npos) << row;
  EXPECT_NE(row.find("cloud_or_unreadable_source"), std::string::npos) << row;
  const std::string line = "☁️ [CLOUD/UNREADABLE SOURCE] Skipped '" + b + "' [open_src]: [Errno 22] Invalid argument";
  test::pump_until(app, [&] { return pane_text(app).find(line) != std::string::npos; });
  EXPECT_NE(pane_text(app).find(line), std::string::npos) << pane_text(app);
}

TEST_F(TransferOnAppTest, DestinationTakesLeftOutArgumentsFromTheWindow) {
  KestrixApp app;
  KestrixApp& host = app;  // the pipeline feature class, on the run journal's transfer host
  app.var_dst.set("  " + lib.string() + "  ");
  app.var_profile.set("other");
  app.var_coll_suffix.set(" Family ");
  fs::create_directories(in);
  test::write_file(in / "scan_2015-06-07.bin", "x");
  const std::string out = host.compute_media_destination_for_file((in / "scan_2015-06-07.bin").string());
  EXPECT_EQ(out, (lib / "Kestrix Family/2015/06/scan_2015-06-07.bin").string());
  EXPECT_TRUE(fs::is_directory(lib / "Kestrix Family/2015/06"));
  app.var_dst.set("   ");
  EXPECT_THROW(host.compute_media_destination_for_file((in / "scan_2015-06-07.bin").string()), InvalidArgumentError);
}

}  // namespace
