// Applying 200 discards in a child process killed with SIGKILL at a random move: no file is lost
// or partial, every quarantined file but the one in flight is journalled with its origin, and the
// journal moves them back.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/platform/spawn.hpp"
#include "support/temp_dir.hpp"

using namespace kestrix;
namespace fs = std::filesystem;

namespace {

// Starts the helper program on a folder of random files, kills it part way through its moves and
// compares the disk with the journal it left. journal_lines reads that journal both while the
// helper is still writing it, to time the kill, and after its death, to check origins and undo the
// moves. The digests taken before the start are the reference for each later comparison.
std::vector<std::pair<std::string, std::string>> journal_lines(const fs::path& journal) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(journal);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    // A line without a tab is skipped, and a journal that doesn't exist yet gives an empty list,
    // so polling can begin before the helper has created it.
    if (tab != std::string::npos) out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

}  // namespace

TEST(DecisionsKilled, NoFileIsLostOrPartialAndTheJournalRestoresTheTree) {
  test::TempDir tmp;
  const fs::path dst = tmp.path();
  const fs::path src = dst / "Kestrix media/2024";
  const fs::path sim = dst / "Kestrix Quarantine/Similarity_Discards/Photos_And_Videos";
  const fs::path journal = dst / "journal.tsv";
  fs::create_directories(src);
  std::map<std::string, std::string> digest;  // name -> SHA-256
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 200; ++i) {
    // The numbers run from 1000 to 1199, all four digits wide, so sorting by name gives the order
    // of creation.
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
    std::string bytes(65536 + i, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    test::write_file(src / name, bytes);
    digest[name] = calc_sha256((src / name).string());
  }
  // At most 190 of 200, so at least ten moves are still to come when the count is reached.
  const int kill_at = std::uniform_int_distribution<int>(5, 190)(rng);

  platform::SpawnOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  platform::Process child =
      platform::spawn({KESTRIX_DECISIONS_KILL_HELPER, dst.string(), src.string(), journal.string()}, options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Also ends if the helper exits or 60 seconds pass, so a stuck helper can't hang the test.
  while (static_cast<int>(journal_lines(journal).size()) < kill_at && !child.poll() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  child.kill_group();
  const auto status = child.wait(std::chrono::milliseconds(10000));
  ASSERT_TRUE(status.has_value());
  // A helper that ended by itself proves nothing about a kill, so the test stops here.
  ASSERT_TRUE(status->signaled) << "the helper finished before the kill at move " << kill_at;
  EXPECT_EQ(status->signal, SIGKILL);

  const auto lines = journal_lines(journal);
  std::map<std::string, std::string> origin_of;  // quarantined path -> origin
  for (const auto& [from, to] : lines) origin_of[to] = from;

  int in_both = 0;
  int unjournalled = 0;
  for (const auto& [name, sha] : digest) {
    const bool at_old = fs::exists(src / name);
    const bool in_q = fs::exists(sim / name);
    ASSERT_TRUE(at_old || in_q) << name << " is lost";
    if (at_old) {
      EXPECT_EQ(calc_sha256((src / name).string()), sha) << name;
    }
    if (in_q) {
      EXPECT_EQ(calc_sha256((sim / name).string()), sha) << name;
      // The journal line follows the move, so a kill between the two leaves a quarantined file
      // without one.
      if (!origin_of.count((sim / name).string())) {
        ++unjournalled;
      } else {
        EXPECT_EQ(origin_of[(sim / name).string()], (src / name).string());
      }
    }
    // The copy has arrived but its source hasn't been removed yet.
    if (at_old && in_q) ++in_both;
  }
  EXPECT_LE(in_both, 1);
  EXPECT_LE(unjournalled, 1);
  EXPECT_LE(in_both + unjournalled, 1);  // only the move in flight is in between
  EXPECT_GE(static_cast<int>(lines.size()), kill_at);

  // Moving the journalled files back restores the tree (the move in flight aside).
  for (const auto& [from, to] : lines) {
    // A rename would replace an existing origin, so a file still in its old place is left alone.
    if (!fs::exists(from)) fs::rename(to, from);
  }
  int missing = 0;
  for (const auto& [name, sha] : digest) {
    if (!fs::exists(src / name)) {
      ++missing;
      // A file that has no journal line to bring it back must still lie whole in the quarantine.
      EXPECT_EQ(calc_sha256((sim / name).string()), sha);
      continue;
    }
    EXPECT_EQ(calc_sha256((src / name).string()), sha) << name;
  }
  EXPECT_LE(missing, 1);
}
