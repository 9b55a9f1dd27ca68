// The checkpoint through the application object: its path in the per-user folder, no file in a
// dry run, the subtitle key wrapped with the real wrapping and unwrapped again, markers left out.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_fixture.hpp"
#include "kestrix/app_main/kestrix_app.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/crypto/secret_wrap.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

class SessionCheckpointAppTest : public test::FreshHome {};

TEST_F(SessionCheckpointAppTest, SaveLoadAndClearThroughTheApplication) {
  KestrixApp app;
  EXPECT_EQ(fs::path(app.incomplete_session_path), home / ".kestrix_logs" / "incomplete_session.json");
  app._checkpoint_clock = [] { return std::string("2026-01-02T03:04:05"); };

  ExecutionSnapshot snap;
  snap.source_dirs = {"/media/a"};
  snap.dst_root = (home / "Library").string();
  snap.opensub_api_key = "secret-key-1";
  snap.set_extra("before_stats", JsonValue{{"photos", 4}});
  snap.set_extra("_is_resume", true);
  snap.set_extra("_completed_phases", JsonValue::array({"phase1"}));
  snap.set_extra("_resume_manifest", "/m.jsonl");

  // A dry run writes nothing at any boundary.
  snap.dry_run = true;
  app._save_incomplete_session(snap, "phase1", {}, "");
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  snap.dry_run = false;

  app._save_incomplete_session(snap, "phase3", {"phase1", "phase2"}, "/logs/manifest.jsonl");
  const std::string text = test::read_file(app.incomplete_session_path);
  EXPECT_EQ(text.find("secret-key-1"), std::string::npos);  // the plain key never reaches the file
  EXPECT_EQ(text.find("\r"), std::string::npos);
  const auto loaded = app._load_incomplete_session();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->at("saved_at"), "2026-01-02T03:04:05");
  EXPECT_EQ(loaded->at("status"), "running");
  EXPECT_EQ(loaded->at("current_phase"), "phase3");
  EXPECT_EQ(loaded->at("completed_phases"), JsonValue::array({"phase1", "phase2"}));
  EXPECT_EQ(loaded->at("manifest_file"), "/logs/manifest.jsonl");
  const JsonValue& kept = loaded->at("snapshot");
  EXPECT_EQ(kept.size(), 21u);  // the twenty settings and before_stats
  EXPECT_EQ(kept.items().begin().key(), "source_dirs");
  EXPECT_EQ((--kept.end()).key(), "before_stats");
  const std::string token = kept.at("opensub_api_key");
  EXPECT_EQ(token.rfind("DPAPI_V1:", 0), 0u);
  EXPECT_EQ(dpapi_decrypt_text(token), "secret-key-1");

  // A second save of the token it read back keeps it as it is.
  ExecutionSnapshot again = ExecutionSnapshot::from_json(kept);
  app._save_incomplete_session(again, "phase3", {"phase1"}, "", "cancelled");
  const auto second = app._load_incomplete_session();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->at("snapshot").at("opensub_api_key"), token);
  EXPECT_EQ(second->at("status"), "cancelled");
  EXPECT_EQ(second->at("manifest_file"), "");

  app._clear_incomplete_session();
  EXPECT_FALSE(fs::exists(app.incomplete_session_path));
  EXPECT_FALSE(app._load_incomplete_session().has_value());
  app._clear_incomplete_session();  // nothing left: nothing happens
}
