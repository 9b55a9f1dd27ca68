// The rollback of a run from its manifest: every line read first, then the entries replayed
// newest first (removed folders recreated, moved files moved back through the verified move).

#include <cerrno>

#include "kestrix/app_main_mixins/pipeline_ingest/transfer/fs_steps.hpp"
#include "kestrix/app_main_mixins/pipeline_ingest/transfer/name_fit.hpp"
#include "kestrix/constants_i18n/text_case.hpp"
#include "kestrix/dedup_tool/engine/atomic_move.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/errors.hpp"
#include "kestrix/io_atomic/file_system_ops.hpp"
#include "kestrix/io_atomic/json_text.hpp"
#include "kestrix/io_atomic/utf8.hpp"

namespace kestrix::dedup {

namespace {

// A text member, or "" when it is absent or of another type.
std::string text_member(const JsonValue& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

DedupRollbackStats DedupEngine::rollback_manifest(const std::string& manifest_path, DedupLogCallback log_cb,
                                                  const std::function<bool()>& should_stop) {
  const DedupLogCallback log = log_cb ? std::move(log_cb) : [](const std::string&) {};
  DedupRollbackStats stats;
  const std::string w_manifest = win_extended_path(manifest_path);
  // Unreadable: the error goes to the caller before anything was changed.
  const std::string text = normalise_line_ends(read_file_bytes(w_manifest));

  std::vector<JsonValue> entries;
  std::size_t line_no = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++line_no;
    const std::string_view line = unicode_strip(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    try {
      JsonValue value = json_loads(line);
      if (!value.is_object()) throw InvalidArgumentError("Expecting an object: line 1 column 1 (char 0)");
      entries.push_back(std::move(value));
    } catch (const InvalidArgumentError& e) {
      ++stats.errors;
      log("\u26A0\uFE0F Linha #" + std::to_string(line_no) + " corrompida/truncada ignorada no manifesto: " + e.what());
    }
  }

  bool stopped = false;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (should_stop && should_stop()) {
      stopped = true;
      break;
    }
    const std::string type = text_member(*it, "type");
    if (type == "rmdir") {
      const std::string dir = text_member(*it, "dir_path");
      if (dir.empty()) continue;
      if (transfer::make_folders(win_extended_path(dir)) == 0) {
        ++stats.recreated_dirs;
      } else {
        ++stats.errors;
      }
    } else if (type == "move") {
      const std::string original = text_member(*it, "original_src");
      const std::string final_dst = text_member(*it, "final_dst");
      if (original.empty() || final_dst.empty() || !transfer::name_taken(win_extended_path(final_dst))) continue;
      const DedupMoveResult back = atomic_move_file_p0(final_dst, original);
      if (back.ok) {
        ++stats.restored_files;
      } else {
        ++stats.errors;
        log("\u26A0\uFE0F Erro ao restaurar '" + final_dst + "': " + back.error);
      }
    }
  }

  if (stats.errors == 0 && !stopped && transfer::name_taken(w_manifest)) {
    if (int err = file_system_ops().unlink(w_manifest); err != 0 && err != ENOENT) {
      log("\u26A0\uFE0F Aviso ao remover manifesto revertido: " + transfer::os_error_text(err) + ": '" +
          manifest_path + "'");
    }
  }
  log("\u21A9 Rollback conclu\u00eddo: " + std::to_string(stats.restored_files) + " arquivo(s) restaurado(s), " +
      std::to_string(stats.recreated_dirs) + " pasta(s) recriada(s).");
  return stats;
}

}  // namespace kestrix::dedup
