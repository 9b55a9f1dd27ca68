#pragma once
// Staging files ("<name>.staging_dedup_<pid>_<tid>.tmp") that a duplicate-finder run or rollback
// killed in the middle of a copy left beside the file it was moving: removed at the next run or
// rollback when their bytes are a prefix of the file they were copied from, which is still in
// place (the source is removed only after the copy is committed). The rule is io_atomic's
// staging_leftovers. A run journals each move before its copy begins, so the rollback finds the
// run's leftovers beside its lines' destinations.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix::dedup {

// The path a numbered name stands for ("a_001.jpg" -> "a.jpg"); the path itself when it is none.
std::string unnumbered_name(const std::string& w_path);

// A run's sweep of its output folders (`output_roots`: the duplicates, variants and temporary-junk
// folders; below each, one folder per source label): a leftover at <output>/<label>/<rel> was
// copied from <source of label>/<rel>. Returns the number removed.
int sweep_run_staging_leftovers(const std::vector<std::string>& output_roots, const std::map<int, std::string>& labels,
                                const std::vector<std::string>& source_dirs);

// A rollback's sweep of the source folders of its "move" entries whose `original_src` and
// `final_dst` pass `may_touch` (the rollback's bounds): a leftover beside an `original_src` (or a numbered name of
// it) was copied from that entry's `final_dst`. Returns the number removed.
int sweep_rollback_staging_leftovers(const std::vector<JsonValue>& entries,
                                     const std::function<bool(const std::string& original_src,
                                                              const std::string& final_dst)>& may_touch);

// A rollback's sweep of the output folders of its "move" entries that pass `may_touch`: a
// leftover beside a `final_dst` (the name the run journalled before it began the copy) was copied
// from that entry's `original_src`. Returns the number removed.
int sweep_run_staging_of_batch(const std::vector<JsonValue>& entries,
                               const std::function<bool(const std::string& original_src,
                                                        const std::string& final_dst)>& may_touch);

// The staging files of reports ("Relatorio_Kestrix_Dedup_<...>.csv" or ".html" + ".staging_<pid>_<tid>.tmp")
// that a run killed while it wrote them left in the destination folder `dst_root`: removed once
// the process they name is gone. Returns the number removed.
int sweep_report_staging_leftovers(const std::string& dst_root);

}  // namespace kestrix::dedup
