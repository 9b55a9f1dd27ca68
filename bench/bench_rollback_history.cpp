// Reverting a batch the way the rollback window starts it, without the window: 10,000 moved
// 4 KiB files from 100 source folders on one file system, their catalog rows among 100,000, then
// the list read again. Counters give each step's share: the undo loop, the catalog step, the
// clean-ups (empty folders, reports, manifest copies) and the rediscovery.
//
// The reference, `mv -n -t <source folder>` of the same files one `mv` per folder, is
// bench/rollback_vs_mv.sh; with KESTRIX_BENCH_ROLLBACK_LAYOUT=<folder> this case only lays out
// its fixture there (for that script) and measures nothing.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/ui_modals/history_similarity/rollback_history/model/batch_discovery.hpp"
#include "kestrix/undo_engine/rollback_revert_worker.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int FOLDERS = 100;
constexpr int PER_FOLDER = 100;
constexpr int OTHER_ROWS = 90000;

struct Layout {
  fs::path root, logs, dest, manifest;
};

// The library after the batch: dest/Kestrix Photos/2024/<k>/f<i>.jpg moved from src/<k>/f<i>.jpg.
Layout lay_out(const fs::path& root) {
  Layout l{root, root / "logs", root / "dest", root / "logs" / "manifest_20240101_120000.jsonl"};
  fs::remove_all(root);
  fs::create_directories(l.logs);
  const std::string block(4096, '\x5a');
  std::ofstream manifest(l.manifest, std::ios::binary);
  std::vector<std::string> dsts;
  for (int k = 0; k < FOLDERS; ++k) {
    fs::create_directories(root / "src" / std::to_string(k));
    const fs::path month = l.dest / "Kestrix Photos" / "2024" / std::to_string(k);
    fs::create_directories(month);
    for (int i = 0; i < PER_FOLDER; ++i) {
      const fs::path dst = month / ("f" + std::to_string(i) + ".jpg");
      std::ofstream(dst, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
      kestrix::JsonValue line = {{"timestamp", 1700000000.0},
                                 {"original_src", (root / "src" / std::to_string(k) / dst.filename()).string()},
                                 {"final_dst", dst.string()},
                                 {"action", "moved_atomic"}};
      manifest << kestrix::json_dumps(line) << "\r\n";
      dsts.push_back(dst.string());
    }
  }
  manifest.close();
  const std::string db = kestrix::CatalogLocator::get_catalog_db_path(l.dest.string(), "Photos");
  {
    kestrix::SQLiteCatalogEngine engine(db);
    engine.close();
  }
  SQLite::Database conn(db, SQLite::OPEN_READWRITE);
  SQLite::Transaction tx(conn);
  SQLite::Statement ins(conn, "INSERT INTO catalog (file_path, final_dst, status) VALUES (?, ?, 'COMPLETED');");
  auto add = [&](const std::string& origin, const std::string& dst) {
    ins.reset();
    ins.bind(1, origin);
    ins.bind(2, dst);
    ins.exec();
  };
  for (const std::string& d : dsts) add("/origin" + d, d);
  for (int i = 0; i < OTHER_ROWS; ++i) {
    const std::string d = (l.dest / "Kestrix Photos" / "2019" / ("o" + std::to_string(i) + ".jpg")).string();
    add("/origin" + d, d);
  }
  tx.commit();
  return l;
}

// Runs every step at once on the calling thread, as the window's posts would later.
class InlineSink : public kestrix::undo::RevertSink {
 public:
  void _safe_ui_call(std::function<void()> fn) override { fn(); }
  void _update_p(double, int, int) override {}
  void _abort_io(const std::string&) override { ok = false; }
  void _abort_parse(const std::string&) override { ok = false; }
  void _abort_refused(const std::string&) override { ok = false; }
  void _finish_revert(const kestrix::undo::RevertOutcome& o) override { ok = o.errors == 0 && o.reverted == FOLDERS * PER_FOLDER; }
  bool ok = false;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_RollbackBatchRevert(benchmark::State& state) {
  const fs::path root = fs::path(std::getenv("KESTRIX_BENCH_DIR") ? std::getenv("KESTRIX_BENCH_DIR")
                                                                    : fs::temp_directory_path().string()) /
                        ("kestrix-bench-rollback-" + std::to_string(::getpid()));
  if (const char* only = std::getenv("KESTRIX_BENCH_ROLLBACK_LAYOUT")) {
    lay_out(only);
    state.SkipWithError("fixture laid out only");
    for (auto _ : state) {
    }
    return;
  }
  double loop_ms = 0, catalog_ms = 0, cleanup_ms = 0, rediscovery_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Layout l = lay_out(root);
    const auto rows = kestrix::rollback::discover_batches({}, l.logs.string());
    kestrix::undo::RevertContext context;
    context.manifest_path = rows.at(0).path;
    context.all_paths = rows.at(0).all_paths;
    context.dst_root_key = rows.at(0).dst_root_key;
    // As the window does: the private log folder holds the batch's own copy.
    context.private_log_dir = l.logs.string();
    Clock::time_point last_commit, catalog_done, removed;
    context.stage_hook = [&](std::string_view stage) {
      if (stage == "committed") last_commit = Clock::now();
      if (stage == "catalog") catalog_done = Clock::now();
      if (stage == "manifest_removed") removed = Clock::now();
    };
    auto sink = std::make_shared<InlineSink>();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    kestrix::undo::_worker_thread(context, sink);
    const auto t1 = Clock::now();
    const auto again = kestrix::rollback::discover_batches({}, l.logs.string());
    const auto t2 = Clock::now();
    state.PauseTiming();
    if (!sink->ok || !again.empty()) state.SkipWithError("the revert did not complete");
    loop_ms += ms(last_commit - t0);
    catalog_ms += ms(catalog_done - last_commit);
    cleanup_ms += ms((removed > catalog_done ? removed : t1) - catalog_done);
    rediscovery_ms += ms(t2 - t1);
    state.ResumeTiming();
  }
  fs::remove_all(root);
  const double n = static_cast<double>(state.iterations());
  state.counters["loop_ms"] = loop_ms / n;
  state.counters["catalog_ms"] = catalog_ms / n;
  state.counters["cleanup_ms"] = cleanup_ms / n;
  state.counters["rediscovery_ms"] = rediscovery_ms / n;
  state.SetItemsProcessed(state.iterations() * FOLDERS * PER_FOLDER);
}
BENCHMARK(BM_RollbackBatchRevert)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
