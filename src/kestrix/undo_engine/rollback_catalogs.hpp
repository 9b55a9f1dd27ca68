#pragma once
// The catalog step of a batch revert: the rows of files the revert took out of the library are
// deleted, and the rows of files that stay in the library follow them to where they are now.

#include <set>
#include <string>
#include <vector>

#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/undo_engine/undo_engine.hpp"

namespace kestrix::undo {

// Moves the rows of `followed` to their new destinations in the one catalog of `engine`, in one
// batch; a row whose file is back in the dated tree becomes COMPLETED. Errors pass to the caller.
void follow_rows(SQLiteCatalogEngine& engine, const std::vector<CatalogFollow>& followed);

// Applies the catalog steps of a revert (UndoRun::catalog_steps, in undo order) to the one
// catalog of `engine`: a step with an empty new_dst deletes the rows at its old_dst, any other
// moves them like follow_rows. Consecutive steps of one kind go in one batch. Errors pass to the
// caller.
void apply_catalog_steps(SQLiteCatalogEngine& engine, const std::vector<CatalogFollow>& steps);

// apply_catalog_steps on every catalog found from `candidate_dirs`
// (CatalogLocator::discover_all_catalog_dbs); returns at once when there is no step. A catalog that
// fails writes "[ROLLBACK DB I/O ERROR] Failed updating '<file>': <error>" (file-system error) or
// "[ROLLBACK DB ERROR] Unexpected error updating '<file>': <error>" and the next one follows.
void apply_catalog_steps_in_catalogs(const std::vector<CatalogFollow>& steps,
                                     const std::set<std::string>& candidate_dirs);

}  // namespace kestrix::undo
