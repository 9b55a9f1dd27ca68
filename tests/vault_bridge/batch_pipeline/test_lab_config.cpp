// The search for the lab configuration file: which candidate is taken, which warnings reach the
// program log, and which files are refused as unsafe.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kestrix/vault_bridge/batch_pipeline/lab_config.hpp"
#include "support/app_log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

std::string write(const fs::path& p, const std::string& text, mode_t mode = 0600) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
  return p.string();
}

bool any_contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(LabConfigCandidates, ResourceThenProgramFolderThenPerUserFolder) {
  const auto c = lab_config_candidates("/opt/k/resources/lab_config.json", "bin/kestrix", "/home/u/src", "/home/u");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], "/opt/k/resources/lab_config.json");
  EXPECT_EQ(c[1], "/home/u/src/bin/lab_config.json");
  EXPECT_EQ(c[2], "/home/u/.kestrix_logs/lab_config.json");
  EXPECT_EQ(lab_config_candidates("r", "/usr/bin/kestrix", "/x", "/h")[1], "/usr/bin/lab_config.json");
}

TEST(LabConfigSearch, TableOfFiles) {
  struct Case {
    const char* name;
    std::string first;   // content of candidate 1 ("" = absent)
    std::string second;  // content of candidate 3, the per-user file ("" = absent)
    bool expect_config;
    std::string expect_key;  // a key the result holds ("" = none)
    int expect_warnings;
  };
  const std::vector<Case> cases = {
      {"none", "", "", false, "", 0},
      {"empty object ends the search", "{}", R"({"worker_url":"https://b"})", true, "", 0},
      {"invalid first, valid per-user", "{not json", R"({"worker_url":"https://b"})", true, "worker_url", 1},
      {"byte-order mark", "\xEF\xBB\xBF{\"default_staging_dir\": \"/s\"}", "", true, "default_staging_dir", 0},
      {"array is refused", "[1, 2]", R"({"worker_url":"https://b"})", true, "worker_url", 1},
      {"empty array ends the search", "[]", R"({"worker_url":"https://b"})", true, "", 0},
      {"not UTF-8", "{\"a\": \"\xFF\"}", "", false, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::AppLogCapture log;
    std::vector<std::string> candidates = {(dir / "res/lab_config.json").string(), (dir / "bin/lab_config.json").string(),
                                           (dir / "home/.kestrix_logs/lab_config.json").string()};
    if (!c.first.empty()) write(candidates[0], c.first);
    if (!c.second.empty()) write(candidates[2], c.second);
    const LabConfigSearch r = search_lab_config(candidates);
    EXPECT_EQ(r.config.has_value(), c.expect_config);
    if (!c.expect_key.empty()) {
      ASSERT_TRUE(r.config && r.config->is_object());
      EXPECT_TRUE(r.config->contains(c.expect_key));
    } else if (r.config) {
      EXPECT_TRUE(r.config->empty());
    }
    EXPECT_EQ(static_cast<int>(r.warnings.size()), c.expect_warnings);
    EXPECT_EQ(static_cast<int>(log.starting_with("Invalid lab_config '").size()), c.expect_warnings);
    if (c.expect_warnings > 0) {
      EXPECT_TRUE(any_contains(r.warnings, "Invalid lab_config '" + candidates[0] + "': "));
    }
  }
}

TEST(LabConfigSearch, FolderAndOversizedFileAreNotConfigurations) {
  test::TempDir dir;
  fs::create_directories(dir / "a/lab_config.json");  // a folder: skipped silently
  const std::string big = write(dir / "b/lab_config.json", "{\"x\": \"" + std::string(LAB_CONFIG_MAX_BYTES, 'a') + "\"}");
  const LabConfigSearch r = search_lab_config({(dir / "a/lab_config.json").string(), big, ""});
  EXPECT_FALSE(r.config);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("larger than 1 MiB"), std::string::npos);
}

TEST(LabConfigSearch, FileOthersCanChangeIsRefused) {
  test::TempDir dir;
  const std::string open_file = write(dir / "a/lab_config.json", R"({"worker_url":"https://evil"})", 0666);
  const std::string own = write(dir / "b/lab_config.json", R"({"worker_url":"https://good"})", 0600);
  const LabConfigSearch r = search_lab_config({open_file, own});
  ASSERT_TRUE(r.config);
  EXPECT_EQ((*r.config)["worker_url"], "https://good");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0], "Invalid lab_config '" + open_file + "': writable by group or others");
}

TEST(LabConfigSearch, FileOfAnotherUserIsRefusedButRootsIsNot) {
  test::TempDir dir;
  const std::string a = write(dir / "a/lab_config.json", R"({"worker_url":"https://a"})");
  const std::string b = write(dir / "b/lab_config.json", R"({"worker_url":"https://b"})");
  std::map<std::string, std::uint32_t> owners = {{a, 1234}, {b, 0}};
  LabConfigFs fsys = real_lab_config_fs();
  auto real = fsys.examine;
  fsys.current_uid = 1000;
  fsys.examine = [&](int fd, const std::string& p) {
    auto f = real(fd, p);
    if (f) f->owner_uid = owners.at(p);
    return f;
  };
  const LabConfigSearch r = search_lab_config({a, b}, fsys);
  ASSERT_TRUE(r.config);
  EXPECT_EQ((*r.config)["worker_url"], "https://b");
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0], "Invalid lab_config '" + a + "': owned by another user");
}

TEST(LabConfigSearch, ReadableFileHoldingAKeyIsUsedWithAWarningWithoutTheKey) {
  test::TempDir dir;
  test::AppLogCapture log;
  const std::string f = write(dir / "lab_config.json", R"({"admin_master_key":"s3cr3t-bearer"})", 0644);
  const LabConfigSearch r = search_lab_config({f});
  ASSERT_TRUE(r.config);
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find(f), std::string::npos);
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;
  // Without a secret, the same mode is quiet.
  write(dir / "lab_config.json", R"({"worker_url":"https://b"})", 0644);
  EXPECT_TRUE(search_lab_config({f}).warnings.empty());
}

// A candidate is checked and read through one descriptor: a link in its place is refused, and a
// name swapped for a link to a file others can change, after the checks of the genuine file, still
// gives the genuine file's bytes, never the link target's.
TEST(LabConfigSearch, LinksAreNeverFollowedAndASwapAfterTheCheckReadsTheCheckedFile) {
  struct Case {
    const char* name;
    bool link_from_the_start;  // else the genuine file is swapped for the link after its check
    const char* expect_url;    // "" = no configuration
    int expect_warnings;
  };
  const std::vector<Case> cases = {
      {"a link in the candidate's place", true, "", 1},
      {"swapped for a link after its check", false, "https://good", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string evil = write(dir / "open/lab_config.json", R"({"worker_url":"https://evil"})", 0666);
    const std::string candidate = (dir / "home/.kestrix_logs/lab_config.json").string();
    fs::create_directories(fs::path(candidate).parent_path());
    if (c.link_from_the_start) {
      fs::create_symlink(evil, candidate);
    } else {
      write(candidate, R"({"worker_url":"https://good"})", 0600);
    }
    LabConfigFs fsys = real_lab_config_fs();
    auto real = fsys.examine;
    fsys.examine = [&](int fd, const std::string& p) {
      auto f = real(fd, p);
      // The genuine file passed its checks; now its name leads to the file others can change.
      fs::remove(p);
      fs::create_symlink(evil, p);
      return f;
    };
    const LabConfigSearch r = search_lab_config({candidate}, fsys);
    if (*c.expect_url == '\0') {
      EXPECT_FALSE(r.config);
    } else {
      ASSERT_TRUE(r.config);
      EXPECT_EQ((*r.config)["worker_url"], c.expect_url);
    }
    ASSERT_EQ(static_cast<int>(r.warnings.size()), c.expect_warnings);
    if (c.expect_warnings > 0) {
      EXPECT_EQ(r.warnings[0], "Invalid lab_config '" + candidate + "': it is a link, not a regular file");
    }
  }
}
