// Another writer takes a film's journalled name between its line and its rename: the verified
// transfer commits the film under the next name with a line of its own, and each line says the
// bytes it put in place. The first line then names bytes the other writer's file does not hold:
// neither the revert of the run nor the resume's map of committed files takes it for the film,
// so the other writer's file stays where it is, with its bytes, and only the film goes back.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/ingest/run_journal/run_journal.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/undo_engine/restore_bounds.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::test {
namespace {

namespace fs = std::filesystem;

// The transfer's host with the run's real journal.
class JournalHost final : public transfer::TransferHost {
 public:
  explicit JournalHost(run_journal::RunJournal& journal) : journal_(journal) {}
  void log(const std::string&) override {}
  run_journal::RunJournal& journal() override { return journal_; }
  void skipped_item(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                    std::optional<bool>) override {}
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return 0; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return "movies"; }
  std::string translate(std::string_view key) const override { return std::string(key); }

 private:
  run_journal::RunJournal& journal_;
  std::mutex lock_;
};

TEST(NameRace, TheLineOfANameAnotherWriterTookNeverActsOnTheOtherWritersFile) {
  TempDir tmp;
  const fs::path src = tmp / "src" / "film.mkv", lib = tmp / "lib" / "Kestrix Media", logs = tmp / "logs";
  const fs::path taken = lib / "Movies" / "film.mkv", next = lib / "Movies" / "film_001.mkv";
  fs::create_directories(src.parent_path());
  fs::create_directories(taken.parent_path());
  fs::create_directories(logs);
  write_file(src, "THE FILM, the bytes the run read and verified");
  const std::string film_sha = calc_sha256(src.string());

  run_journal::RunJournal journal;
  const std::string manifest = journal.start(logs.string(), (tmp / "lib").string(), {(tmp / "src").string()});
  JournalHost host(journal);
  // The other writer (outside this process, so outside the commit lock) takes the name after
  // the film's line is durable and before its rename.
  FileSystemOps ops = real_file_system_ops();
  bool raced = false;
  ops.rename_no_replace = [&, real = ops.rename_no_replace](const std::string& from, const std::string& to) {
    if (!raced && to == taken.string()) {
      raced = true;
      write_file(to, "ATTACKER BYTES of another writer");
    }
    return real(from, to);
  };
  TransferResult result;
  {
    ScopedFileSystemOps scoped(ops);
    result = transfer::safe_transfer_file(host, src.string(), taken.string(), false);
  }
  ASSERT_TRUE(raced);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(result.second, next.string());
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(calc_sha256(next.string()), film_sha);

  // Both lines say the film's size and SHA-256; the first names a file that does not hold them.
  const TrustedJournal read = read_trusted_journal(manifest, manifest);
  ASSERT_EQ(read.state, JournalTrust::ours);
  ASSERT_EQ(read.lines.size(), 2u);
  for (const JournalLine& l : read.lines) {
    ASSERT_TRUE(l.bytes.has_value());
    EXPECT_EQ(l.bytes->size(), static_cast<std::int64_t>(fs::file_size(next)));
    EXPECT_EQ(l.bytes->sha256(), film_sha);
  }
  EXPECT_EQ(read.lines[0].entry.at("final_dst").get<std::string>(), taken.string());
  EXPECT_EQ(check_line_bytes(taken.string(), read.lines[0]), BytesCheck::differ);
  EXPECT_EQ(check_line_bytes(next.string(), read.lines[1]), BytesCheck::match);

  // The resume's map of committed files takes the film's own line, never the taken name.
  {
    SQLiteCatalogEngine catalog((tmp / "catalog.db").string());
    const run_journal::AlreadyProcessedMap done = run_journal::collect_already_processed_sources(catalog, manifest);
    EXPECT_EQ(done.at(run_journal::source_key(src.string())), next.string());
    catalog.close();
  }

  // The revert puts the film back and leaves the other writer's file where it is.
  const undo::BatchRead batch = undo::read_batch_for_revert(manifest, manifest);
  undo::UndoOptions options;
  options.bound_root = (tmp / "lib").string();
  options.restore_bounds = &batch.bounds;
  const undo::UndoRun run = undo::undo_manifest_entries(batch.entries, options);
  EXPECT_EQ(run.reverted, 1);
  // The first line is refused (its file is not the one it journalled) and counted.
  EXPECT_EQ(run.refused, 1);
  EXPECT_EQ(run.errors, 1);
  EXPECT_EQ(read_file(taken), "ATTACKER BYTES of another writer");
  EXPECT_EQ(calc_sha256(src.string()), film_sha);
  EXPECT_FALSE(fs::exists(next));
  EXPECT_FALSE(fs::exists(taken.parent_path() / "film_restored_001.mkv"));
  EXPECT_FALSE(fs::exists(src.parent_path() / "film_restored_001.mkv"));
}

}  // namespace
}  // namespace kestrix::test
