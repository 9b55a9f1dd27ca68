/*
 * Brings catalog rows into line with what a revert did to the files.
 * apply_catalog_steps_in_catalogs opens each catalog found and hands it to apply_catalog_steps,
 * which cuts the steps into runs and sends each run to a deletion or to follow_rows. Errors from
 * either travel up to for_each_catalog, which logs them and goes on with the next catalog.
 */
#include "kestrix/undo_engine/rollback_catalogs.hpp"

#include <SQLiteCpp/Statement.h>

#include <functional>
#include <memory>

#include "kestrix/catalog/catalog_locator.hpp"
#include "kestrix/catalog/catalog_paths.hpp"
#include "kestrix/catalog/catalog_schema.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::undo {

namespace {

// The placeholders take the forms catalog::destination_forms gives for one path; one left unbound
// is NULL and matches no row.
constexpr const char* SQL_BACK_TO_LIBRARY =
    "UPDATE catalog SET status = 'COMPLETED' WHERE final_dst IN (?, ?, ?);";

// Runs `work` on each catalog found from `candidate_dirs`, closing it in every case.
void for_each_catalog(const std::set<std::string>& candidate_dirs,
                      const std::function<void(SQLiteCatalogEngine&)>& work) {
  for (const std::string& db_path : CatalogLocator::discover_all_catalog_dbs(candidate_dirs)) {
    const std::string name(path_file_name(db_path, "/\\"));
    std::unique_ptr<SQLiteCatalogEngine> engine;
    try {
      engine = std::make_unique<SQLiteCatalogEngine>(db_path);
      work(*engine);
      engine->close();
    } catch (const OSError& e) {
      // The pointer is still null when opening the catalog itself threw.
      if (engine) engine->close();
      write_stderr_line("[ROLLBACK DB I/O ERROR] Failed updating '" + name + "': " + e.what());
    } catch (const std::exception& e) {
      if (engine) engine->close();
      write_stderr_line("[ROLLBACK DB ERROR] Unexpected error updating '" + name + "': " + e.what());
    }
  }
}

}  // namespace

void follow_rows(SQLiteCatalogEngine& engine, const std::vector<CatalogFollow>& followed) {
  if (followed.empty()) return;
  std::vector<CatalogMove> moves;
  for (const CatalogFollow& f : followed) moves.push_back({f.old_dst, f.new_dst, std::nullopt});
  // The move comes first because the status update below finds its rows by new_dst.
  engine.update_final_dst_batch(moves);
  // The journal records no former status: a row back in the dated tree is a library row.
  CatalogConnectionLock lock = engine.locked_connection();
  // The rows have already moved by now, so without a connection only their status stays as it was.
  if (!lock) return;
  lock.transaction_scope([&](SQLite::Database& db) {
    SQLite::Statement stmt(db, SQL_BACK_TO_LIBRARY);
    for (const CatalogFollow& f : followed) {
      if (!f.into_dated_tree) continue;
      // One statement serves all paths: it has to be reset before it can be bound again, and
      // clearing keeps a form of the previous path from lingering.
      stmt.tryReset();
      stmt.clearBindings();
      int index = 1;
      for (const std::string& form : catalog::destination_forms(f.new_dst)) stmt.bind(index++, form);
      catalog::execute_change(db, stmt);
    }
    return 0;
  });
}

void apply_catalog_steps(SQLiteCatalogEngine& engine, const std::vector<CatalogFollow>& steps) {
  // Runs of deletions and of moves, each run one batch, in the order of the steps.
  std::size_t i = 0;
  while (i < steps.size()) {
    const bool deletion = steps[i].new_dst.empty();
    // Delete, delete, move, delete gives three batches: steps 0 to 1, step 2, step 3. The step at
    // `i` matches its own kind, so `end` moves on by at least one and the outer loop finishes.
    std::size_t end = i;
    while (end < steps.size() && steps[end].new_dst.empty() == deletion) ++end;
    if (deletion) {
      std::vector<std::string> dsts;
      for (std::size_t k = i; k < end; ++k) dsts.push_back(steps[k].old_dst);
      engine.delete_by_final_dsts(dsts);
    } else {
      follow_rows(engine, std::vector<CatalogFollow>(steps.begin() + static_cast<std::ptrdiff_t>(i),
                                                     steps.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    i = end;
  }
}

void apply_catalog_steps_in_catalogs(const std::vector<CatalogFollow>& steps,
                                     const std::set<std::string>& candidate_dirs) {
  if (steps.empty()) return;
  for_each_catalog(candidate_dirs, [&](SQLiteCatalogEngine& engine) { apply_catalog_steps(engine, steps); });
}

}  // namespace kestrix::undo
