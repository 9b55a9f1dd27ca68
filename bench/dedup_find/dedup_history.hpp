#pragma once
// Past runs of the duplicate finder beside a destination, for measuring what their journals cost
// a new run: `runs` manifests in DST/_Kestrix_Dedup_Logs, each of `lines` moves that finished
// (the source is gone, the copy lies in the duplicates folder's mirror, which is not made), with
// each line's proof under the private log folder's key and each batch's record there, as the
// finder writes them; `finished` also writes the mark a run leaves when it ends.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "kestrix/dedup_tool/engine/dedup_batch.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/ingest/run_journal/journal_files.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix::dedup::bench_history {

inline void make_history(const std::string& dst, const std::string& log_dir, const std::string& source, int runs,
                         int lines, bool finished) {
  namespace fs = std::filesystem;
  const fs::path logs = fs::path(dst) / DEDUP_LOG_FOLDER;
  fs::create_directories(logs);
  fs::create_directories(log_dir);
  const std::shared_ptr<const JournalKey> key = JournalKey::read_or_create(log_dir);
  if (!key) throw std::runtime_error("no journal key in " + log_dir);
  JsonWriteOptions form = json_one_line_form();
  form.ensure_ascii = false;
  for (int r = 0; r < runs; ++r) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2001%02d%02d_%02d%02d%02d", 1 + r / 28 % 12, 1 + r % 28, r / 336 % 24, 0, 0);
    const std::string name = "manifest_dedup_" + std::string(stamp) + ".jsonl";
    const std::string manifest = (logs / name).string();
    std::string text;
    for (int i = 0; i < lines; ++i) {
      const std::string rel = "run" + std::to_string(r) + "/album " + std::to_string(i % 17) + "/IMG_" +
                              std::to_string(10000 + i) + ".jpg";
      JsonValue v = JsonValue::object();
      v["type"] = "move";
      v["category"] = "EXACT_DUPLICATE";
      v["original_src"] = (fs::path(source) / rel).string();
      v["final_dst"] = (fs::path(dst) / DEDUP_DUPS_FOLDER / "Fotos" / rel).string();
      v["master_path"] = (fs::path(source) / "masters" / rel).string();
      v["sha256"] = std::string(64, "0123456789abcdef"[i % 16]);
      v["size"] = 1000000 + i;
      text += json_dumps(v, form) + "\n";
    }
    run_journal::append_whole(manifest, prove_journal_lines(text, name, *key), false);
    write_source_record(dedup_source_record_path(log_dir, manifest), name, describe_source_folders({source}));
    if (finished) mark_batch_finished(log_dir, manifest);
  }
}

}  // namespace kestrix::dedup::bench_history
