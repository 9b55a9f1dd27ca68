#include "kestrix/ingest/run_journal/tag_write_sweep.hpp"

#include <map>
#include <string_view>

#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/ingest/run_journal/manifest_scan.hpp"
#include "kestrix/io_atomic/files/edited_staging.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"

namespace kestrix::run_journal {

std::int64_t sweep_tag_write_leftovers(const std::vector<std::string>& manifests, const std::string& collection_folder) {
  if (manifests.empty() || collection_folder.empty()) return 0;
  const CurrentDirs cwd = process_current_dirs();
  const std::string collection = source_key(clean_display_path(collection_folder), cwd);
  const std::string needle = "\"" + std::string(TAG_WRITE_ACTION) + "\"";
  std::multimap<std::string, JournalledEdit> edits;
  for (const std::string& manifest : manifests) {
    scan_manifest_objects(manifest, {needle}, [&](const JsonValue& v) {
      const auto action = v.find("action"), dst = v.find("final_dst"), record = v.find(std::string(REPLACED_BYTES_KEY));
      if (action == v.end() || dst == v.end() || record == v.end() || !action->is_string() || !dst->is_string() ||
          action->get<std::string>() != TAG_WRITE_ACTION) {
        return;
      }
      const std::string target = dst->get<std::string>();
      if (target.empty() || !is_strictly_inside(source_key(target, cwd), collection, NATIVE_PATH_STYLE)) return;
      const ReplacedBytes r = replaced_bytes_from_json(*record);  // a record that does not parse passes the line over
      edits.emplace(win_extended_path(target), JournalledEdit{r.edited_size, r.edited_sha256});
    });
  }
  if (edits.empty()) return 0;
  return sweep_journalled_edit_copies(edits);
}

}  // namespace kestrix::run_journal
