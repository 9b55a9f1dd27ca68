#pragma once
// A recording host for the session revert's engine and a run that an interrupted session leaves:
// files copied or moved into a collection, their catalog rows, the manifest and its mirror.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/curation/session_revert/session_revert.hpp"
#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "undo_engine/undo_test_util.hpp"

namespace kestrix::test {

class RecordingRevertHost : public session_revert::SessionRevertHost {
 public:
  void append_log(const std::string& text) override {
    std::lock_guard g(m);
    log.push_back(text);
  }
  void progress(double pct) override {
    std::lock_guard g(m);
    progress_values.push_back(pct);
  }
  void refresh_report(const std::string& dst_root) override {
    std::lock_guard g(m);
    refreshed.push_back(dst_root);
  }
  void forget_manifests(const std::function<bool(const std::string& path)>& removed) override {
    std::lock_guard g(m);
    ++ref_changes;
    if (current && removed(*current)) current.reset();
    if (mirror && removed(*mirror)) mirror.reset();
    std::erase_if(phases, [&](const auto& phase) { return removed(phase.second); });
  }
  void forget_report() override {
    std::lock_guard g(m);
    ++ref_changes;
    last_report.clear();
  }

  std::mutex m;
  std::vector<std::string> log;
  std::vector<double> progress_values;
  std::vector<std::string> refreshed;
  int ref_changes = 0;
  std::optional<std::string> current;
  std::optional<std::string> mirror;
  std::map<std::string, std::string> phases;
  std::string last_report = "/somewhere/Collection_General_Report.html";
};

// An interrupted copying run: `n` files from the source folder into "Kestrix media" of the
// destination root (every third one copied, its source kept), one catalog row each, the manifest
// in the log folder and its mirror in the history folder.
struct InterruptedRun {
  TempDir tmp;
  fs::path root = tmp / "dest";
  fs::path src = tmp / "src";
  fs::path coll = root / "Kestrix media";
  fs::path manifest = tmp / "logs" / "manifest_20240101_101010.jsonl";
  fs::path mirror;
  std::string db;
  std::map<std::string, std::string> originals;  // source -> bytes
  std::vector<std::string> destinations;
  std::vector<JournalLine> lines;

  // `older`: a run journalled before lines carried their proof.
  explicit InterruptedRun(int n = 12, bool older = false) {
    mirror = fs::path(get_history_dir(root.string())) / manifest.filename();
    db = CatalogLocator::get_catalog_db_path(root.string(), "Kestrix media");
    fs::create_directories(root);
    SQLiteCatalogEngine engine(db);
    for (int i = 0; i < n; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".jpg";
      const fs::path source = src / ("album" + std::to_string(i % 3)) / name;
      const fs::path dest = coll / "2021" / ("0" + std::to_string(1 + i % 4)) / name;
      const std::string bytes = "photo bytes " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 37, 'p');
      const bool copied = i % 3 == 0;
      put_file(dest, bytes);
      if (copied) put_file(source, bytes);
      lines.push_back({source.string(), dest.string(), copied ? "copied" : "moved_atomic"});
      engine.register_processed(source.string(), static_cast<std::int64_t>(bytes.size()), "h", "p", "photo", "2021",
                                "General", dest.string());
      originals[source.string()] = bytes;
      destinations.push_back(dest.string());
    }
    engine.close();
    if (older) {
      test::journal_unproven(manifest, lines);
    } else {
      journal(manifest, lines);
    }
    fs::create_directories(mirror.parent_path());
    fs::copy_file(manifest, mirror);
    put_file(coll / "Collection_General_Report.html", "<html>report</html>");
  }

  session_revert::SessionRevertRequest request() const {
    session_revert::SessionRevertRequest r;
    r.manifest_path = manifest.string();
    r.dst_root = root.string();
    r.coll_suffix = "media";
    r.log_dir = manifest.parent_path().string();  // the manifest is the run's own copy
    return r;
  }

  // A catalog the clean-up removed holds no row.
  int rows(const std::string& path) const {
    if (!exists_entry(path)) return 0;
    SQLite::Database conn(path);
    SQLite::Statement q(conn, "SELECT COUNT(*) FROM catalog;");
    q.executeStep();
    return q.getColumn(0).getInt();
  }
  int rows() const { return rows(db); }

  // Every original stands once at its source with its bytes, and no library copy is left.
  void expect_all_back() const {
    for (const auto& [path, bytes] : originals) EXPECT_EQ(read_file(path), bytes) << path;
    for (const std::string& dest : destinations) EXPECT_FALSE(exists_entry(dest)) << dest;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find("_restored_"), std::string::npos) << e.path();
      EXPECT_EQ(name.find(".staging_"), std::string::npos) << e.path();
    }
  }
  // Nothing was touched: every library file is where the run put it.
  void expect_untouched() const {
    for (const std::string& dest : destinations) EXPECT_TRUE(exists_entry(dest)) << dest;
    for (const JournalLine& l : lines) {
      if (l.action == "moved_atomic") {
        EXPECT_FALSE(exists_entry(l.original_src)) << l.original_src;
      }
    }
  }
};

}  // namespace kestrix::test
