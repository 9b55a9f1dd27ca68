// The rollback of a run from its manifest: every line read first, then the entries replayed
// newest first (removed folders recreated, moved files moved back through the verified move).
// The manifest lies on the destination drive, where a line can be added or the whole file made
// up: only the lines this computer wrote act, read through the one journal reader (dedup_batch),
// and only while this computer's record of the batch exists in the user's private log folder. A
// batch without that record (made up, stripped of it, or already rolled back: a clean rollback
// removes it) is refused whole; a line of another writer is refused with one line.
// A move entry acts only on a regular file inside one of the run's output folders (the bound
// every revert keeps, io_atomic/revert_bounds): the run's destination is the folder that holds
// the manifest's log folder, or else the part of the first moved file's path before its output
// folder; and only while that file holds the bytes its line names (size and SHA-256). A file goes
// back, and a removed folder is made again, only strictly inside the run's source folders as its
// record names them, in one form of its place, absolute and normalised, checked again under the
// very name it is written under. A file found neither there nor back at its source is an error,
// so the manifest stays.
// A move whose source is in place again with the journalled bytes loses its copy instead of
// being restored beside it (dedup_interrupted_moves); the partial copies of the killed run and
// of an earlier, killed rollback are swept first (dedup_staging_sweep). The libraries the rollback
// moves files in are held for its whole span (library_lock.hpp), as the run held them: one that
// another run holds refuses the rollback before any change.

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/io_atomic/transfer/name_fit.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/atomic_move.hpp"
#include "kestrix/dedup_tool/engine/dedup_batch.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_interrupted_moves.hpp"
#include "kestrix/dedup_tool/engine/dedup_rollback_steps.hpp"
#include "kestrix/dedup_tool/engine/dedup_staging_sweep.hpp"
#include "kestrix/io_atomic/files/library_lock.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix::dedup {

namespace {

// A text member, or "" when it is absent or of another type.
std::string text_member(const JsonValue& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

constexpr std::array<const char*, 3> OUTPUT_FOLDERS = {DEDUP_DUPS_FOLDER, DEDUP_VARIANTS_FOLDER,
                                                      DEDUP_TEMP_JUNK_FOLDER};

std::string key_of(std::string_view path) {
  return path_comparison_key(full_path(clean_display_path(path), NATIVE_PATH_STYLE, process_current_dirs()),
                             NATIVE_PATH_STYLE);
}

// The last component of a comparison key and the part before it.
std::pair<std::string, std::string> split_last(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return {"", key};
  return {slash == 0 ? "/" : key.substr(0, slash), key.substr(slash + 1)};
}

// The key of the run's destination folder: the folder that holds the manifest's log folder, else
// the part before the output folder of the first moved file that lies in one; "" when neither
// tells it.
std::string run_destination_key(const std::string& manifest_path, const std::vector<JsonValue>& entries) {
  try {
    const auto [log_parent, log_name] = split_last(split_last(key_of(manifest_path)).first);
    if (log_name == DEDUP_LOG_FOLDER && !log_parent.empty()) return log_parent;
    for (const JsonValue& entry : entries) {
      if (text_member(entry, "type") != "move") continue;
      const std::string final_dst = text_member(entry, "final_dst");
      if (final_dst.empty()) continue;
      std::string folder = split_last(key_of(final_dst)).first;
      while (!folder.empty() && folder != "/") {
        const auto [parent, name] = split_last(folder);
        if (std::find(OUTPUT_FOLDERS.begin(), OUTPUT_FOLDERS.end(), name) != OUTPUT_FOLDERS.end()) return parent;
        folder = parent;
      }
    }
  } catch (const std::exception&) {
  }
  return "";
}

// The reason of a refusal in the finder's own words.
std::string motivo(const RevertTargetCheck& check) {
  switch (check.kind) {
    case RefusalKind::none: break;
    case RefusalKind::destination_unknown: return "a pasta de destino da execu\u00e7\u00e3o n\u00e3o \u00e9 conhecida";
    case RefusalKind::unreadable_path: return "o caminho n\u00e3o p\u00f4de ser lido: " + check.detail;
    case RefusalKind::outside_destination: return "fica fora das pastas de sa\u00edda de '" + check.folder + "'";
    case RefusalKind::cannot_examine: return "n\u00e3o p\u00f4de ser examinado: " + check.detail;
    case RefusalKind::is_link: return "\u00e9 um link";
    case RefusalKind::is_folder: return "\u00e9 uma pasta";
    case RefusalKind::not_regular: return "n\u00e3o \u00e9 um arquivo comum";
    case RefusalKind::folder_unresolved: return "a pasta dele n\u00e3o p\u00f4de ser resolvida";
    case RefusalKind::link_out_of_destination:
      return "um link entre as pastas dele leva para fora das pastas de sa\u00edda de '" + check.folder + "'";
    case RefusalKind::link_out_of_source:
      return "um link entre as pastas acima do lugar de origem leva para fora da pasta de origem '" + check.folder + "'";
    case RefusalKind::outside_sources:
      return "a pasta '" + check.folder + "' n\u00e3o fica dentro de uma pasta de origem da execu\u00e7\u00e3o";
    case RefusalKind::unusable_name:
      return "o lugar de origem '" + check.folder + "' n\u00e3o termina em um nome de arquivo";
    case RefusalKind::folder_changed:
      return "a pasta de origem leva agora a outro lugar do que quando a linha foi verificada";
    case RefusalKind::unproven_line:
      return "a linha n\u00e3o traz uma prova v\u00e1lida de que foi escrita por este computador";
    case RefusalKind::record_unreadable:
      return "o registro das pastas de origem da execu\u00e7\u00e3o n\u00e3o p\u00f4de ser lido: " + check.detail;
    case RefusalKind::no_private_folder:
      return "nenhuma pasta de log privada foi informada, ent\u00e3o nenhuma linha pode ser distinguida de uma "
             "linha acrescentada na unidade de destino";
  }
  return check.reason;
}

RevertTargetCheck refusal(RefusalKind kind, std::string folder = {}) {
  RevertTargetCheck check{RevertTargetState::refused, {}, kind, std::move(folder), {}};
  check.reason = motivo(check);
  return check;
}

// The bound check of a moved file: strictly inside one of the run's output folders.
RevertTargetCheck check_moved_file(const std::string& final_dst, const std::string& dst_key) {
  if (dst_key.empty()) return refusal(RefusalKind::destination_unknown);
  const std::string key = key_of(final_dst);
  for (const char* output : OUTPUT_FOLDERS) {
    const std::string output_key = join_path(dst_key, output);
    if (is_strictly_inside(key, output_key, NATIVE_PATH_STYLE)) return check_revert_target(final_dst, output_key);
  }
  return refusal(RefusalKind::outside_destination, dst_key);
}

// Where the lines of one rollback may put files back and make folders: strictly inside the run's
// source folders as its record names them.
class RestorePlaces {
 public:
  RestorePlaces(const SourceRecord& record, std::string record_path)
      : folders_(record.folders), record_path_(std::move(record_path)) {}

  RevertTargetCheck check(const std::string& place) const {
    if (RevertTargetCheck name = check_restore_name(place); name.state == RevertTargetState::refused) {
      name.reason = motivo(name);
      return name;
    }
    RevertTargetCheck out = check_restore_target(place, folders_);
    out.reason = motivo(out);
    return out;
  }

  // The record goes with the manifest: a copy of the manifest put back acts on nothing.
  void remove_record() const {
    if (record_path_.empty()) return;
    file_system_ops().unlink(win_extended_path(record_path_));
  }

 private:
  std::vector<SourceFolder> folders_;
  std::string record_path_;
};

// Why a whole batch is refused, in the finder's words.
std::string batch_refusal(const TrustedJournal& journal, bool has_private_folder) {
  if (!has_private_folder) return motivo(refusal(RefusalKind::no_private_folder));
  if (journal.state == JournalTrust::unreadable) {
    return "o manifesto n\u00e3o p\u00f4de ser lido: " + journal.reason;
  }
  if (journal.record.state == SourceRecord::State::unreadable) {
    RevertTargetCheck check = refusal(RefusalKind::record_unreadable);
    check.detail = journal.record.error;
    return motivo(check);
  }
  return "n\u00e3o foi escrito por este computador, ou j\u00e1 foi revertido";
}

// The place a line of another writer names, for its refusal line.
std::string foreign_place(const std::string& final_dst) {
  return final_dst.empty() ? std::string("uma linha sem arquivo movido") : "'" + final_dst + "'";
}

}  // namespace

std::string dedup_source_record_path(const std::string& log_dir, const std::string& manifest_path) {
  return join_path(log_dir, source_record_path(path_file_name(clean_display_path(manifest_path))));
}

std::string dedup_manifest_key(const std::string& manifest_path) {
  try {
    return key_of(manifest_path);
  } catch (const std::exception&) {
    return clean_display_path(manifest_path);
  }
}

RollbackStep rollback_step_of(const JsonValue& entry, bool ours) {
  const std::string type = text_member(entry, "type");
  if (type == "rmdir") {
    if (text_member(entry, "dir_path").empty() || !ours) return RollbackStep::pass_over;
    return RollbackStep::recreate_folder;
  }
  if (type == "move") {
    if (text_member(entry, "original_src").empty() || text_member(entry, "final_dst").empty() || !ours) {
      return RollbackStep::pass_over;
    }
    return RollbackStep::move_back;
  }
  return RollbackStep::pass_over;
}

std::optional<std::string> line_bytes_refusal(BytesCheck bytes) {
  switch (bytes) {
    case BytesCheck::differ: return "o arquivo n\u00e3o tem mais os bytes que a linha registrou";
    case BytesCheck::unreadable: return "o arquivo n\u00e3o p\u00f4de ser lido por inteiro";
    case BytesCheck::match:
    case BytesCheck::unnamed: break;
  }
  return std::nullopt;
}

namespace {

// One rollback of a manifest whose batch this computer's record vouches for: the proof of each
// line, the sweeps of leftovers, the entries replayed newest first, and the closing count.
class ManifestRollback {
 public:
  ManifestRollback(const std::string& manifest_path, const DedupLogCallback& log, DedupRollbackStats& stats,
                   std::vector<JsonValue>& entries, const TrustedJournal& journal, const std::string& private_dir,
                   std::string dst_key)
      : manifest_path_(manifest_path), log_(log), stats_(stats), entries_(entries), journal_(journal),
        private_dir_(private_dir), dst_key_(std::move(dst_key)),
        places_(journal.record, dedup_source_record_path(private_dir, manifest_path)),
        ours_(entries.size(), 0), line_of_(entries.size(), nullptr) {}

  void run(const std::function<bool()>& should_stop, int lines_left) {
    refuse_unproven_lines();
    // From here on the batch may change: the next run settles it again should this rollback be cut.
    if (!journal_.lines.empty()) unmark_batch_finished(private_dir_, manifest_path_);
    sweep_leftovers();
    // A copy whose source is in place again is removed only while no other run or rollback of
    // the same log folder is moving files.
    platform::FileLock folder_lock;
    alone_ = folder_lock.try_acquire(win_extended_path(std::string(path_parent(clean_display_path(manifest_path_), "."))),
                                     log_folder_lock_options(/*shared=*/false));
    const bool stopped = replay_newest_first(should_stop);
    finish(stopped, lines_left);
  }

 private:
  // The entries are the reader's lines, in file order, each with its own proof; the lines of
  // another writer were left out by the reader: each is refused with one line.
  void refuse_unproven_lines() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      ours_[i] = 1;
      line_of_[i] = &journal_.lines[i];
    }
    for (const std::string& final_dst : journal_.foreign_dsts) {
      ++stats_.errors;
      ++refused_;
      log_("\u26A0\uFE0F Linha recusada, nada foi tocado: " + foreign_place(final_dst) + " (" +
           motivo(refusal(RefusalKind::unproven_line)) + ")");
    }
  }

  // The partial copies of an interrupted rollback and of the killed run, of the moves of lines
  // this installation wrote only, and a report the kill cut short.
  void sweep_leftovers() {
    std::set<std::pair<std::string, std::string>> proven_moves;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (ours_[i] == 0) continue;
      proven_moves.emplace(text_member(entries_[i], "original_src"), text_member(entries_[i], "final_dst"));
    }
    const auto inside = [&](const std::string& original_src, const std::string& final_dst) {
      return proven_moves.count({original_src, final_dst}) != 0 &&
             check_moved_file(final_dst, dst_key_).state == RevertTargetState::inside &&
             places_.check(original_src).state == RevertTargetState::inside;
    };
    if (const int swept = sweep_rollback_staging_leftovers(entries_, inside); swept > 0) {
      log_("\U0001F9F9 " + std::to_string(swept) +
           " arquivo(s) de c\u00f3pia parcial deixado(s) por um rollback interrompido foram removidos.");
    }
    // The partial copies the run itself left beside its lines' destinations (a run killed inside
    // a copy), whose copy may be missing.
    const auto known = [&](const std::string& original_src, const std::string& final_dst) {
      return proven_moves.count({original_src, final_dst}) != 0 &&
             check_moved_file(final_dst, dst_key_).state != RevertTargetState::refused &&
             places_.check(original_src).state == RevertTargetState::inside;
    };
    if (const int swept = sweep_run_staging_of_batch(entries_, known); swept > 0) {
      log_("\U0001F9F9 " + std::to_string(swept) +
           " arquivo(s) de c\u00f3pia parcial deixado(s) pela execu\u00e7\u00e3o interrompida foram removidos.");
    }
    if (const auto [logs, name] = split_last(clean_display_path(manifest_path_)); !logs.empty()) {
      if (const auto [dst_root, log_name] = split_last(logs); log_name == DEDUP_LOG_FOLDER && !dst_root.empty()) {
        sweep_report_staging_leftovers(dst_root);
      }
    }
  }

  // True when `should_stop` cut the replay.
  bool replay_newest_first(const std::function<bool()>& should_stop) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (should_stop && should_stop()) return true;
      const std::size_t index = static_cast<std::size_t>(entries_.rend() - it) - 1;
      switch (rollback_step_of(*it, ours_[index] != 0)) {
        case RollbackStep::pass_over: break;
        case RollbackStep::recreate_folder: recreate_folder(text_member(*it, "dir_path")); break;
        case RollbackStep::move_back: move_back(*it, *line_of_[index]); break;
      }
    }
    return false;
  }

  // Refuses the entry that names `place` (counted, one line).
  void refuse(const std::string& place, const std::string& reason) {
    ++stats_.errors;
    ++refused_;
    log_("\u26A0\uFE0F Linha recusada, nada foi tocado: " + place + " (" + reason + ")");
  }

  void recreate_folder(const std::string& dir) {
    const RevertTargetCheck place = places_.check(dir);
    if (place.state == RevertTargetState::refused) return refuse("pasta '" + dir + "'", place.reason);
    if (transfer::make_folders(win_extended_path(dir)) == 0) {
      ++stats_.recreated_dirs;
    } else {
      ++stats_.errors;
    }
  }

  // The folder, as the file system resolves it, of the place a moved file inside the output
  // folders goes back to; a refusal when the place is not inside the run's sources or its folder
  // cannot be resolved.
  RevertTargetCheck check_place_of_return(const std::string& original, const std::string& place_form,
                                          std::string& checked_folder) const {
    RevertTargetCheck place = places_.check(original);
    if (place.state != RevertTargetState::refused) place = places_.check(place_form);
    if (place.state != RevertTargetState::refused) {
      checked_folder = real_place_of(win_extended_path(std::string(path_parent(place_form))));
      if (checked_folder.empty()) place = refusal(RefusalKind::folder_unresolved);
    }
    return place;
  }

  void move_back(const JsonValue& entry, const JournalLine& line) {
    const std::string original = text_member(entry, "original_src");
    const std::string final_dst = text_member(entry, "final_dst");
    const std::string quoted = "'" + final_dst + "'";
    RevertTargetCheck check = check_moved_file(final_dst, dst_key_);
    check.reason = motivo(check);
    if (check.state == RevertTargetState::refused) return refuse(quoted, check.reason);
    // The one form of the place that is checked and written.
    const std::string place_form = restore_place_form(original);
    std::string checked_folder;
    if (check.state == RevertTargetState::inside) {
      const RevertTargetCheck place = check_place_of_return(original, place_form, checked_folder);
      if (place.state == RevertTargetState::refused) return refuse(quoted, place.reason);
    }
    if (check.state == RevertTargetState::missing) {
      if (transfer::name_taken(win_extended_path(original))) return;  // already back at its source
      ++stats_.errors;
      log_("\u26A0\uFE0F Arquivo n\u00e3o encontrado: '" + final_dst + "' n\u00e3o est\u00e1 l\u00e1 nem na origem '" +
           original + "'");
      return;
    }
    if (transfer::name_taken(win_extended_path(place_form)) &&
        undo_move_onto_its_source(entry, place_form, final_dst, alone_, stats_, log_)) {
      return;
    }
    // Only the bytes the line moved go back: a file that holds others now stays where it is.
    if (const auto why = line_bytes_refusal(check_line_bytes(final_dst, line))) return refuse(quoted, *why);
    move_file_back(final_dst, place_form, checked_folder);
  }

  // The verified move of the file back to a free name at `place_form`; each name it is written
  // under is checked again just before: inside the run's sources, in the folder, as the file
  // system resolves it, that was checked before (`checked_folder`).
  void move_file_back(const std::string& final_dst, const std::string& place_form, const std::string& checked_folder) {
    std::string refused_name;
    const auto recheck = [&](const std::string& name) {
      RevertTargetCheck again = places_.check(name);
      if (again.state != RevertTargetState::refused &&
          real_place_of(win_extended_path(std::string(path_parent(clean_display_path(name))))) != checked_folder) {
        again = refusal(RefusalKind::folder_changed);
      }
      if (again.state != RevertTargetState::refused) return true;
      refused_name = again.reason;
      return false;
    };
    if (!recheck(resolve_non_colliding_dst(place_form))) return refuse("'" + final_dst + "'", refused_name);
    const DedupMoveResult back = atomic_move_file_p0(final_dst, place_form, "", recheck);
    if (!back.ok && !refused_name.empty()) return refuse("'" + final_dst + "'", refused_name);
    if (back.ok) {
      ++stats_.restored_files;
    } else {
      ++stats_.errors;
      log_("\u26A0\uFE0F Erro ao restaurar '" + final_dst + "': " + back.error);
    }
  }

  // A clean, whole rollback removes the manifest and then its record; the closing lines count.
  void finish(bool stopped, int lines_left) {
    const std::string w_manifest = win_extended_path(manifest_path_);
    if (stats_.errors == 0 && !stopped && transfer::name_taken(w_manifest)) {
      if (int err = file_system_ops().unlink(w_manifest); err != 0 && err != ENOENT) {
        log_("\u26A0\uFE0F Aviso ao remover manifesto revertido: " + transfer::os_error_text(err) + ": '" +
             manifest_path_ + "'");
      } else {
        places_.remove_record();
      }
    }
    if (lines_left > 0) {
      log_("\u26A0\uFE0F " + std::to_string(lines_left) +
           " linha(s) ileg\u00edvel(is) deixada(s) no manifesto, que \u00e9 mantido.");
    }
    if (refused_ > 0) {
      log_("\u26A0\uFE0F " + std::to_string(refused_) +
           " linha(s) recusada(s): apontam para fora das pastas de sa\u00edda ou de origem da execu\u00e7\u00e3o, ou "
           "n\u00e3o foram escritas por este computador; o manifesto \u00e9 mantido.");
    }
    log_("\u21A9 Rollback conclu\u00eddo: " + std::to_string(stats_.restored_files) + " arquivo(s) restaurado(s), " +
         std::to_string(stats_.recreated_dirs) + " pasta(s) recriada(s).");
  }

  const std::string& manifest_path_;
  const DedupLogCallback& log_;
  DedupRollbackStats& stats_;
  std::vector<JsonValue>& entries_;
  const TrustedJournal& journal_;
  const std::string& private_dir_;
  const std::string dst_key_;
  const RestorePlaces places_;
  std::vector<char> ours_;
  std::vector<const JournalLine*> line_of_;
  int refused_ = 0;
  bool alone_ = false;
};

}  // namespace

DedupRollbackStats DedupEngine::rollback_manifest(const std::string& manifest_path, DedupLogCallback log_cb,
                                                  const std::function<bool()>& should_stop,
                                                  const DedupRestoreSources& restore) {
  const DedupLogCallback log = log_cb ? std::move(log_cb) : [](const std::string&) {};
  DedupRollbackStats stats;
  // One read of the copy, through the reader: the entries that act are the lines it returned from
  // the one descriptor it opened, never a second read of the path paired with them.
  const std::string private_dir = restore.private_log_dir.value_or(std::string());
  const TrustedJournal journal = read_dedup_batch(private_dir, manifest_path);
  if (journal.state == JournalTrust::unreadable) {
    // Unreadable: the error goes to the caller before anything was changed. A line longer than
    // any journal line refuses the manifest whole, without holding it.
    if (journal.read_status == ManifestReadStatus::io_error) throw OSError(journal.reason);
    ++stats.errors;
    log("\u26A0\uFE0F Rollback recusado, nada foi tocado: '" + clean_display_path(manifest_path) +
        "' (o manifesto tem uma linha de mais de " + std::to_string(JOURNAL_MAX_LINE_BYTES) +
        " bytes, mais do que qualquer linha de manifesto)");
    log("\u21A9 Rollback conclu\u00eddo: 0 arquivo(s) restaurado(s), 0 pasta(s) recriada(s).");
    return stats;
  }
  // Only this computer's lines act, and only while its record of the batch exists.
  if (journal.state != JournalTrust::ours) {
    ++stats.errors;
    log("\u26A0\uFE0F Rollback recusado, nada foi tocado: '" + clean_display_path(manifest_path) + "' (" +
        batch_refusal(journal, !private_dir.empty()) + ")");
    log("\u21A9 Rollback conclu\u00eddo: 0 arquivo(s) restaurado(s), 0 pasta(s) recriada(s).");
    return stats;
  }
  for (const TrustedJournal::BrokenLine& bad : journal.broken_lines) {
    ++stats.errors;
    log("\u26A0\uFE0F Linha #" + std::to_string(bad.line_number) + " corrompida/truncada ignorada no manifesto: " +
        bad.error);
  }
  const int lines_left = static_cast<int>(journal.broken_lines.size());
  std::vector<JsonValue> entries;
  entries.reserve(journal.lines.size());
  for (const JournalLine& line : journal.lines) entries.push_back(line.entry);
  std::string dst_key = run_destination_key(manifest_path, entries);
  // The libraries the rollback moves files in (the run's destination's and its sources') are held
  // for the whole rollback, as the run held them: while another run files into one of them, the
  // rollback changes nothing.
  std::vector<std::string> folders;
  if (!dst_key.empty()) folders.push_back(dst_key);
  for (const SourceFolder& source : journal.record.folders) folders.push_back(source.path);
  std::vector<LibraryLock> libraries;
  for (const std::string& folder : folders) {
    const std::string library = enclosing_library(folder);
    if (library.empty()) continue;
    LibraryLock lock = LibraryLock::take(library, LibraryLock::Make::history_only);
    if (!lock.held()) {
      ++stats.errors;
      log(lock.refusal());
      log("\u21A9 Rollback conclu\u00eddo: 0 arquivo(s) restaurado(s), 0 pasta(s) recriada(s).");
      return stats;
    }
    libraries.push_back(std::move(lock));
  }
  ManifestRollback(manifest_path, log, stats, entries, journal, private_dir, std::move(dst_key))
      .run(should_stop, lines_left);
  return stats;
}

}  // namespace kestrix::dedup
