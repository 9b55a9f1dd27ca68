// A run's Phases 2 and 3 (the document pass, then the similarity discards) killed with SIGKILL
// right after each change they make to the disk, then resumed as the program resumes them (both
// passes run again on what the kill left), then reverted by the rollback window: after the
// resume every library file has its row and every row names a file that is there, with the
// status of the folder it lies in, and every file's bytes stand once in the library; after the
// revert every source is back with its bytes, the catalog is empty and the batch has cleared.
// The tallies of every point are printed and must all be 0.

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "curation_fake_host.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/curation/document_pass/document_pass.hpp"
#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/undo_engine/restore_bounds.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"
#include "support/kill_sweep.hpp"
#include "support/recording_revert_sink.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
namespace ks = test::kill_sweep;

// The run's manifest: every line the transfers hand over is appended to it durably, as the run
// journal does, so a kill leaves exactly the lines written before it.
class JournallingHost : public test::RecordingHost {
 public:
  explicit JournallingHost(std::string manifest) : manifest_(std::move(manifest)) {}
  void manifest_entries(const std::vector<transfer::JournalEntry>& entries, std::optional<bool> dry_run) override {
    for (const transfer::JournalEntry& e : entries) {
      run_journal::append_manifest_line(manifest_, std::nullopt,
                                        run_journal::manifest_entry_line(run_journal::manifest_time_now(), e.original_src,
                                                                         e.final_dst, e.action, e.bytes.size(),
                                                                         e.bytes.sha256()));
    }
    test::RecordingHost::manifest_entries(entries, dry_run);
  }

 private:
  std::string manifest_;
};

class RunPassHost : public test::FakeDecisionHost {
 public:
  explicit RunPassHost(const std::string& manifest) : journal_host(manifest), manifest_(manifest) {
    manifest_open = true;
    documents = {"SCAN_1.jpg", "SCAN_2.jpg"};
  }
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    bool dry_run) override {
    return transfer::safe_transfer_file(journal_host, src, dst, copy_only, "", dry_run);
  }
  std::vector<std::string> run_manifests() override { return {manifest_}; }

  JournallingHost journal_host;

 private:
  std::string manifest_;
};

// A library as Phase 1 of a moving run leaves it: six photos filed from the card into the dated
// tree (two of them documents, two near-copies of a third), each with its row and its line.
struct FiledLibrary {
  test::TempDir tmp;
  fs::path card = tmp / "card";
  fs::path root = tmp / "dest";
  fs::path coll = root / "Kestrix media";
  fs::path month = coll / "2024" / "03";
  fs::path manifest = tmp / "logs" / "manifest_20240101_101010.jsonl";
  std::string db;
  std::map<std::string, std::string> sha_of_source;  // card path -> SHA-256
  std::multiset<std::string> library_shas;

  FiledLibrary() {
    fs::create_directories(manifest.parent_path());
    write_source_record(source_record_path(manifest.string()), manifest.filename().string(),
                        describe_source_folders({card.string(), root.string()}));
    db = CatalogLocator::get_catalog_db_path(root.string(), "Kestrix media");
    fs::create_directories(root);
    SQLiteCatalogEngine engine(db);
    double ts = 1700000000.0;
    for (const char* name : {"IMG_1.jpg", "IMG_2.jpg", "SCAN_1.jpg", "SCAN_2.jpg", "DUP_1.jpg", "DUP_2.jpg"}) {
      const fs::path filed = month / name;
      const std::string bytes = std::string("photo bytes of ") + name + std::string(3000, name[4]);
      fs::create_directories(filed.parent_path());
      test::write_file(filed, bytes);
      const std::string sha = calc_sha256(filed.string());
      const std::string source = (card / "DCIM" / name).string();
      run_journal::append_manifest_line(manifest.string(), std::nullopt,
                                        run_journal::manifest_entry_line(ts++, source, filed.string(), "moved_atomic",
                                                                         static_cast<std::int64_t>(bytes.size()), sha));
      engine.register_processed(source, static_cast<std::int64_t>(bytes.size()), sha, "p", "photo", "2024-03-01",
                                "General", filed.string());
      sha_of_source[source] = sha;
      library_shas.insert(sha);
    }
    // A sidecar beside a document and one beside a discard: each moves with its picture.
    for (const char* name : {"SCAN_1.xmp", "DUP_1.xmp"}) {
      const fs::path filed = month / name;
      const std::string bytes = std::string("<x:xmpmeta>sidecar of ") + name + std::string(2000, 'x') + "</x:xmpmeta>";
      test::write_file(filed, bytes);
      const std::string source = (card / "DCIM" / name).string();
      run_journal::append_manifest_line(manifest.string(), std::nullopt,
                                        run_journal::manifest_entry_line(ts++, source, filed.string(), "moved_atomic",
                                                                         static_cast<std::int64_t>(bytes.size()),
                                                                         calc_sha256(filed.string())));
      sha_of_source[source] = calc_sha256(filed.string());
    }
    engine.close();
    fs::create_directories(card / "DCIM");
  }

  curation::CurationPassSettings settings() const { return {}; }

  // Phases 2 and 3 of the run, on `host`.
  void run_passes(RunPassHost& host) const {
    curation::run_documents_pass(host, coll.string(), root.string(), settings());
    ClusterDecision c;
    c.keep_set = {(month / "IMG_1.jpg").string()};
    c.items = {(month / "IMG_1.jpg").string(), (month / "DUP_1.jpg").string(), (month / "DUP_2.jpg").string()};
    similarity_decisions::apply_similar_decisions(host, {c}, root.string(), settings());
  }

  std::map<std::string, std::string> rows() const {
    std::map<std::string, std::string> out;  // final_dst -> status
    SQLite::Database conn(db);
    SQLite::Statement q(conn, "SELECT final_dst, status FROM catalog;");
    while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
    return out;
  }

  // The photos of the library: every ".jpg" under the destination root.
  std::vector<fs::path> photos() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file() && e.path().extension() == ".jpg") out.push_back(e.path());
    }
    return out;
  }
};

std::string status_of_place(const fs::path& p) {
  const std::string s = p.string();
  if (s.find("/Kestrix Documents/") != std::string::npos) return "DOCUMENT";
  if (s.find("/Similarity_Discards/") != std::string::npos) return "SIMILARITY_DISCARD";
  return "COMPLETED";
}

TEST(CurationPassesKilled, AfterEveryDiskChangeTheResumedRunHasRowsEqualToFilesAndItsRevertClears) {
  int bytes_wrong = 0, rows_of_gone_files = 0, files_without_rows = 0, wrong_status = 0;
  int sources_wrong = 0, rows_after_revert = 0, batches_kept = 0, staging_left = 0;
  const int points = ks::sweep([&](int n) {
    SCOPED_TRACE("killed after change " + std::to_string(n));
    FiledLibrary lib;
    const bool killed = ks::killed_in_child([&] {
      ScopedFileSystemOps scoped(ks::kill_after_change(real_file_system_ops(), n));
      RunPassHost host(lib.manifest.string());
      lib.run_passes(host);
    });
    {
      RunPassHost host(lib.manifest.string());
      lib.run_passes(host);  // the resume
    }
    std::multiset<std::string> shas;
    const std::map<std::string, std::string> rows = lib.rows();
    std::set<std::string> files;
    for (const fs::path& p : lib.photos()) {
      shas.insert(calc_sha256(p.string()));
      files.insert(p.string());
      const auto row = rows.find(p.string());
      if (row == rows.end()) {
        ++files_without_rows;
      } else if (row->second != status_of_place(p)) {
        ++wrong_status;
      }
    }
    if (shas != lib.library_shas) ++bytes_wrong;
    for (const auto& e : fs::recursive_directory_iterator(lib.tmp.path())) {
      if (e.path().filename().string().find(".staging_") == std::string::npos) continue;
      ++staging_left;
      std::printf("[curation kill sweep] point %d: staging file left after the resume: %s\n", n,
                  fs::relative(e.path(), lib.tmp.path()).string().c_str());
    }
    for (const auto& [dst, status] : rows) rows_of_gone_files += files.count(dst) == 0 ? 1 : 0;

    undo::RevertContext context;
    context.manifest_path = lib.manifest.string();
    context.dst_root_key = lib.root.string();
    context.private_log_dir = lib.manifest.parent_path().string();
    const auto sink = test::run_worker(context);
    for (const auto& [source, sha] : lib.sha_of_source) {
      if (!fs::exists(source) || calc_sha256(source) != sha) ++sources_wrong;
    }
    rows_after_revert += static_cast<int>(lib.rows().size());
    if (sink->finished.size() != 1 || sink->finished[0].errors != 0 || fs::exists(lib.manifest)) ++batches_kept;
    return killed;
  });
  std::printf("[curation kill sweep] %d point(s): %d library(ies) without each file's bytes once, %d row(s) naming "
              "gone files, %d file(s) without rows, %d row(s) of another status than their folder's, %d staging "
              "file(s) left; after the "
              "revert %d source(s) not back byte-exact, %d row(s) left, %d batch(es) that did not clear\n",
              points, bytes_wrong, rows_of_gone_files, files_without_rows, wrong_status, staging_left, sources_wrong,
              rows_after_revert, batches_kept);
  EXPECT_GT(points, 20);
  EXPECT_EQ(bytes_wrong, 0);
  EXPECT_EQ(rows_of_gone_files, 0);
  EXPECT_EQ(files_without_rows, 0);
  EXPECT_EQ(wrong_status, 0);
  EXPECT_EQ(staging_left, 0);
  EXPECT_EQ(sources_wrong, 0);
  EXPECT_EQ(rows_after_revert, 0);
  EXPECT_EQ(batches_kept, 0);
}

}  // namespace
}  // namespace kestrix
