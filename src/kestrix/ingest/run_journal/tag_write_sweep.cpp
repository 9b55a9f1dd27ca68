#include "kestrix/ingest/run_journal/tag_write_sweep.hpp"

#include <exception>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "kestrix/ingest/run_journal/already_processed.hpp"
#include "kestrix/ingest/run_journal/manifest_scan.hpp"
#include "kestrix/io_atomic/files/killed_edit_staging.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::run_journal {

namespace {

// The song (file-system form) and the edited version a tag-write line records, for a song
// strictly inside the collection (source key `collection`); nullopt for any other line, or a
// record that does not parse.
std::optional<std::pair<std::string, JournalledEdit>> edit_of(const JsonValue& v, const std::string& collection,
                                                              const CurrentDirs& cwd) {
  const auto action = v.find("action"), dst = v.find("final_dst"), record = v.find(std::string(REPLACED_BYTES_KEY));
  if (action == v.end() || dst == v.end() || record == v.end() || !action->is_string() || !dst->is_string() ||
      action->get<std::string>() != TAG_WRITE_ACTION) {
    return std::nullopt;
  }
  const std::string target = dst->get<std::string>();
  if (target.empty() || !is_strictly_inside(source_key(target, cwd), collection, NATIVE_PATH_STYLE)) return std::nullopt;
  try {
    const ReplacedBytes r = replaced_bytes_from_json(*record);
    return std::pair{win_extended_path(target), JournalledEdit{r.edited_size, r.edited_sha256}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::int64_t sweep_tag_write_leftovers(const std::vector<JournalCopy>& manifests, const std::string& collection_folder) {
  if (manifests.empty() || collection_folder.empty()) return 0;
  const CurrentDirs cwd = process_current_dirs();
  const std::string collection = source_key(clean_display_path(collection_folder), cwd);
  const std::string needle = "\"" + std::string(TAG_WRITE_ACTION) + "\"";
  std::multimap<std::string, JournalledEdit> edits;
  for (const JournalCopy& m : manifests) {
    if (m.copy.empty() || m.private_manifest.empty()) continue;  // no line of it is this computer's
    // Most manifests hold no tag write: only one that does is read whole, through the reader.
    bool any = false;
    scan_manifest_objects(m.copy, {needle}, [&](const JsonValue& v) { any = any || edit_of(v, collection, cwd); });
    if (!any) continue;
    const TrustedJournal trusted = read_trusted_journal(m.private_manifest, m.copy);
    if (trusted.state != JournalTrust::ours) continue;
    for (const JournalLine& l : trusted.lines) {
      if (auto edit = edit_of(l.entry, collection, cwd)) edits.emplace(std::move(edit->first), std::move(edit->second));
    }
  }
  if (edits.empty()) return 0;
  return sweep_journalled_edit_copies(edits);
}

}  // namespace kestrix::run_journal
