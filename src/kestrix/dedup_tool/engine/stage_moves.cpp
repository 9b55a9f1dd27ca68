// The exact-duplicate groups turned into one kept master and moved copies, the preview and
// folder summaries, the numbered-variant and temporary-junk passes, and the run's journal.

#include <algorithm>
#include <filesystem>

#include "kestrix/ingest/run_journal/journal_files.hpp"
#include "kestrix/io_atomic/transfer/fs_steps.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/dedup_tool/engine/atomic_move.hpp"
#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/dedup_tool/engine/dedup_tables.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"

namespace kestrix::dedup {

namespace {

// These category names go both into the journal entries and into the report rows.
constexpr const char* CAT_EXACT = "EXACT_DUPLICATE";
constexpr const char* CAT_VARIANT = "NUMBERED_VARIANT";
constexpr const char* CAT_TEMP = "TEMP_JUNK";

// Counts characters rather than bytes by skipping UTF-8 continuation bytes: "é" takes two bytes
// and counts as 1. Accents therefore do not make a path longer when masters are compared.
std::int64_t code_points(std::string_view s) {
  std::int64_t n = 0;
  for (const char c : s) {
    if (!utf8_is_continuation(static_cast<unsigned char>(c))) ++n;
  }
  return n;
}

// A base name split like Python's splitext: the extension from the last dot on, leading dots
// not counting.
std::pair<std::string, std::string> split_stem_ext(const std::string& name) {
  // "a.tar.gz" gives "a.tar" and ".gz"; ".profile" gives ".profile" and an empty extension.
  const std::string ext(name_extension(name));
  return {name.substr(0, name.size() - ext.size()), ext};
}

// The manifest entry of one move, its destination filled in once the move is made; the
// reference copy and the hash only where the stage has them.
DedupManifestEntry move_entry(const char* category, const std::string& src, std::int64_t size,
                              const std::string* master_path = nullptr, const std::string* sha256 = nullptr) {
  DedupManifestEntry entry = DedupManifestEntry::object();
  entry["type"] = "move";
  entry["category"] = category;
  entry["original_src"] = src;
  // An empty placeholder that fixes the key's position; _journalled_move fills it in.
  entry["final_dst"] = "";
  // A null pointer leaves the key out altogether, while a pointer to an empty string writes an
  // empty value.
  if (master_path != nullptr) entry["master_path"] = *master_path;
  if (sha256 != nullptr) entry["sha256"] = *sha256;
  entry["size"] = size;
  return entry;
}

}  // namespace

// Builds the key by which a group's master is chosen; the file with the smallest key is kept. Each
// part gives the preferred file the smaller value: a locked file, an earlier source, a name
// without copy suffix, a shorter path. The lower-case path separates files that agree in all the
// rest.
DedupMasterKey DedupEngine::_master_sort_key(const DedupFileRecord& rec) const {
  const std::string stem = split_stem_ext(std::string(path_file_name(rec.path))).first;
  const int suffixed = extract_copy_variant_base_stem(stem).has_value() ? 1 : 0;
  // Negating the time turns the order round: of 100 and 200 the older file wins as it stands,
  // while -200 is less than -100 and lets the newer one win.
  const double t = opt_.prefer_newest_tiebreak ? -rec.mtime : rec.mtime;
  return {rec.locked ? 0 : 1, rec.src_idx, suffixed, code_points(rec.path), t, unicode_lower(rec.path)};
}

// Rebuilds the file's place below its source under the target root. With source 0 at /data/in and
// no label, /data/in/a/b.txt becomes Origem_1/a/b.txt below target_base_root. The label folder
// keeps equal relative paths of differently labelled sources apart.
std::string DedupEngine::_mirror_target(const std::string& target_base_root, int src_idx,
                                        const std::string& filepath) const {
  // at() throws for an index outside the source list instead of reading beyond it.
  const std::string& root = source_dirs_.at(static_cast<std::size_t>(src_idx));
  const std::string plain = clean_display_path(filepath);
  std::string rel = std::filesystem::path(plain).lexically_relative(root).generic_string();
  // A path not below its source would climb out of the target root through "..", so only the file
  // name is used.
  if (rel.empty() || rel == "." || rel.starts_with("..")) rel = std::string(path_file_name(plain));
  auto label = source_labels_.find(src_idx);
  const std::string label_text = label != source_labels_.end() ? label->second : "Origem_" + std::to_string(src_idx + 1);
  return join_path(join_path(target_base_root, label_text), rel);
}

// Sets up the line key and the source record before the first change to the disk, and remembers
// the outcome. Later calls return it at once, so a refusal holds for the rest of the run and is
// logged and counted as an error a single time. A dry run needs neither and always gets true.
bool DedupEngine::_journal_ready(DedupMetrics& metrics) {
  using SetUp = DedupRunState::JournalSetUp;
  if (opt_.dry_run || state_.journal_set_up == SetUp::ready) return true;
  if (state_.journal_set_up == SetUp::refused) return false;
  const std::string folder = opt_.private_log_dir.value_or(std::string());
  std::string why;
  if (folder.empty()) {
    why = "nenhuma pasta de registros privada foi informada";
  } else if (!JournalKey::read_or_create(folder, &why)) {
    // `why` decides the outcome below, so each failure must leave a text in it, even where the
    // callee gave none.
    if (why.empty()) why = "a chave das linhas n\u00e3o p\u00f4de ser lida nem criada";
  } else {
    // The folders this run reads, where its rollback may put files back.
    try {
      write_source_record(dedup_source_record_path(folder, state_.man_path),
                          path_file_name(clean_display_path(state_.man_path)), describe_source_folders(source_dirs_));
    } catch (const std::exception& e) {
      why = e.what();
      if (why.empty()) why = "o registro n\u00e3o p\u00f4de ser gravado";
    }
  }
  if (why.empty() && !folder.empty()) {
    state_.journal_set_up = SetUp::ready;
    return true;
  }
  state_.journal_set_up = SetUp::refused;
  ++metrics.errors;
  log("\u26A0\uFE0F Nada foi movido nem removido: a chave e o registro desta execu\u00e7\u00e3o, sem os quais "
      "ela n\u00e3o poderia ser desfeita, n\u00e3o puderam ser criados na pasta de registros '" +
      folder + "': " + why);
  return false;
}

// Adds the entry to the run's list and, outside a dry run, appends it as one line to the journal
// file. Returns false when the line could not be written because of an OSError; other exceptions
// pass through.
bool DedupEngine::_record_manifest(DedupMetrics& metrics, const DedupManifestEntry& item) {
  state_.manifest_entries.push_back(item);
  if (opt_.dry_run) return true;
  if (!_journal_ready(metrics)) return false;
  try {
    if (int err = transfer::make_folders(win_extended_path(manifest_dir_))) {
      // Thrown only to reach the handler below, so a missing folder and a failed write are
      // reported in the same way.
      throw OSError(err, "Cannot create the folder '" + manifest_dir_ + "'");
    }
    JsonWriteOptions form = json_one_line_form();
    form.ensure_ascii = false;
    // private_log_dir surely holds a value here: _journal_ready reports ready outside a dry run
    // only with a non-empty folder.
    run_journal::append_journal_lines(state_.man_path, json_dumps(item, form) + "\n", true, *opt_.private_log_dir);
    // Set once a line has really been written, so a run that journals nothing is given no manifest
    // path here.
    metrics.manifest_path = state_.man_path;
    return true;
  } catch (const OSError& e) {
    log(std::string("\u26A0\uFE0F Falha ao persistir entrada no manifesto de rollback: ") + e.what());
    return false;
  }
}

// Moves one file and has the move journalled; the three move stages come through here outside a
// dry run. `entry` is taken by value because the digest and the final destination are filled in on
// the way. Failures are logged and counted here, so callers only test `ok` and go on with the next
// file.
DedupMoveResult DedupEngine::_journalled_move(DedupMetrics& metrics, const std::string& src, const std::string& target,
                                              const std::string& expected_sha256, DedupManifestEntry entry,
                                              const std::string& error_head) {
  // Without the key and the record nothing moves (said once, by _journal_ready).
  if (!_journal_ready(metrics)) return {false, "", "", false};
  // The line names the bytes it moves: the digest the stages computed, else one taken now, which
  // the move then checks its copy against.
  std::string sha256 = expected_sha256;
  // stage_variants and stage_temp_junk pass an empty digest, so their files are read in full at
  // this point.
  if (sha256.empty()) {
    sha256 = calc_sha256(win_extended_path(src));
    if (sha256.empty()) {
      ++metrics.errors;
      log(error_head + "o arquivo n\u00e3o p\u00f4de ser lido por inteiro: '" + src + "'");
      return {false, "", "unreadable", false};
    }
    entry["sha256"] = sha256;
    if (entry.contains("size")) {
      // "size" stays the line's last member.
      const JsonValue size = entry["size"];
      entry.erase("size");
      entry["size"] = size;
    }
  }
  // The line keeps its key order: final_dst stands where the caller left its place.
  auto journal = [&](const std::string& final_dst) {
    entry["final_dst"] = final_dst;
    return _record_manifest(metrics, entry);
  };
  // The journal writer is handed over as a callback, since the final destination becomes known
  // only inside the move.
  DedupMoveResult moved = atomic_move_file_p0(src, target, sha256, journal);
  // Tested before `ok`, so a changed source is counted and logged once, with its own message.
  if (moved.source_changed) {
    ++metrics.errors;
    log("\u2716 [SOURCE CHANGED] '" + src + "' changed while it was moved: it stays, with its new content; the "
        "verified copy of the bytes read is kept as '" + moved.final_dst + "'");
  } else if (!moved.ok) {
    ++metrics.errors;
    log(error_head + moved.error);
  }
  return moved;
}

// Chooses one master per exact group and moves the other unlocked members away, or only reports
// them in a dry run. Returns false on a cancel, before the summaries are built; moves already made
// stay made.
bool DedupEngine::stage_exact_moves(DedupMetrics& metrics) {
  DedupRunState& st = state_;
  for (const std::vector<std::size_t>& members : st.exact_groups) {
    if (_wait_if_paused_or_cancelled()) {
      metrics.cancelled = true;
      return false;
    }
    std::vector<std::pair<DedupMasterKey, std::size_t>> keyed;
    keyed.reserve(members.size());
    // The key is costly to build, so it is computed once per member rather than in every
    // comparison of the sort.
    for (std::size_t idx : members) keyed.emplace_back(_master_sort_key(st.all_files[idx]), idx);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const DedupFileRecord& master = st.all_files[keyed.front().second];
    const std::string group_hash = master.sha256;
    std::vector<std::size_t> copies;
    for (std::size_t i = 1; i < keyed.size(); ++i) {
      // Locked files never move. A group may therefore keep several copies: the master and each
      // other locked member.
      if (!st.all_files[keyed[i].second].locked) copies.push_back(keyed[i].second);
    }
    // With all other members locked there is nothing to move, and the group gets no preview
    // either.
    if (copies.empty()) continue;

    std::int64_t saved = 0;
    // The folder figures are gathered before the exclusion test and before any move, so they
    // describe the duplicates found, not those moved.
    for (std::size_t idx : copies) {
      const DedupFileRecord& c = st.all_files[idx];
      ++st.dir_dup_files[c.dir_norm];
      st.dir_dup_bytes[c.dir_norm] += c.size;
      ++st.dir_ref_counter[c.dir_norm][master.dir_disp];
      saved += c.size;
    }
    const bool excluded = excluded_group_hashes_.contains(group_hash);
    DedupPreviewGroup preview;
    preview.sha256 = group_hash;
    preview.name = std::string(path_file_name(master.path));
    preview.size = master.size;
    preview.dup_count = static_cast<std::int64_t>(copies.size());
    preview.saved_bytes = saved;
    preview.master_path = master.path;
    for (std::size_t idx : copies) preview.dup_paths.push_back(st.all_files[idx].path);
    preview.excluded = excluded;
    // Stored before the exclusion test, so a group the user has deselected still appears in the
    // preview, marked as excluded.
    st.preview_groups.push_back(std::move(preview));

    if (excluded) {
      // One row stands for the whole group; its size is the sum of the copies that stay.
      st.csv_rows.push_back({"USER_EXCLUDED", CAT_EXACT, saved, group_hash, master.path,
                             std::to_string(copies.size()) + " copia(s) mantida(s)", "Desmarcado na pr\u00e9via"});
      continue;
    }
    // Copies count under the master's extension, even when their own names end differently.
    DedupExtStat& ext = st.ext_breakdown[unicode_lower(name_extension(std::string(path_file_name(master.path))))];
    ext.count += static_cast<std::int64_t>(copies.size());
    ext.bytes += saved;

    for (std::size_t idx : copies) {
      const DedupFileRecord& c = st.all_files[idx];
      const std::string target = _mirror_target(dups_root_, c.src_idx, c.path);
      if (opt_.dry_run) {
        ++metrics.exact_dups_count;
        metrics.exact_dups_bytes += c.size;
        // From here on the later stages treat the file as gone, although a dry run has left it in
        // place.
        st.moved_paths_norm.insert(c.path_norm);
        st.csv_rows.push_back({"SIMULATED_MOVE", CAT_EXACT, c.size, c.sha256, master.path, c.path, target});
        continue;
      }
      const DedupMoveResult moved = _journalled_move(
          metrics, c.path, target, c.sha256, move_entry(CAT_EXACT, c.path, c.size, &master.path, &c.sha256),
          "\u26A0\uFE0F [STAGE 3 DUPLICATE MOVE ERROR] Erro ao mover duplicata '" + c.path + "': ");
      // A file that failed to move stays out of moved_paths_norm, so stage_variants still sees it
      // as present and the cleanup keeps its folder.
      if (!moved.ok) continue;
      ++metrics.exact_dups_count;
      metrics.exact_dups_bytes += c.size;
      st.moved_paths_norm.insert(c.path_norm);
      st.csv_rows.push_back({"MOVED", CAT_EXACT, c.size, c.sha256, master.path, c.path, moved.final_dst});
    }
  }
  build_summaries(metrics);
  return true;
}

// Derives the list of mostly duplicated folders and the sorted preview from the counters of
// stage_exact_moves, and stores both in the metrics.
void DedupEngine::build_summaries(DedupMetrics& metrics) {
  DedupRunState& st = state_;
  std::vector<DedupFolderOverlap> overlaps;
  for (const auto& [dir, dups] : st.dir_dup_files.items()) {
    auto total_it = st.dir_total_files.find(dir);
    const std::int64_t total = total_it == st.dir_total_files.end() ? 0 : total_it->second;
    // Guards the division below against a folder without a known total.
    if (total <= 0) continue;
    const double pct = static_cast<double>(dups) / static_cast<double>(total) * 100.0;
    // A folder is listed from 80 percent on: 4 duplicates of 5 files qualify, 3 of 4 (75 percent)
    // do not. A folder with a single file must reach 99.9 percent, so it qualifies only when that
    // file is a duplicate.
    if (!(pct >= 80.0 && (total >= 2 || pct >= 99.9))) continue;
    DedupFolderOverlap o;
    auto disp = st.dir_disp_map.find(dir);
    o.folder = disp == st.dir_disp_map.end() ? dir : disp->second;
    if (auto refs = st.dir_ref_counter.find(dir); refs != st.dir_ref_counter.end()) {
      std::int64_t best = -1;
      for (const auto& [ref, count] : refs->second.items()) {
        // The strict comparison keeps the first of several reference folders with the same count;
        // starting at -1 lets the first one in.
        if (count > best) {
          best = count;
          o.ref_folder = ref;
        }
      }
    }
    o.dup_files = dups;
    o.total_files = total;
    o.unique_left = std::max<std::int64_t>(0, total - dups);
    o.overlap_pct = pct;
    auto bytes = st.dir_dup_bytes.find(dir);
    o.dup_bytes = bytes == st.dir_dup_bytes.end() ? 0 : bytes->second;
    overlaps.push_back(std::move(o));
  }
  std::stable_sort(overlaps.begin(), overlaps.end(), [](const DedupFolderOverlap& a, const DedupFolderOverlap& b) {
    const bool fa = a.overlap_pct >= 99.9;
    const bool fb = b.overlap_pct >= 99.9;
    // Folders that are duplicated completely come before all others, whatever their size; within
    // each of the two kinds the larger duplicate volume leads. A full folder of 1 MB thus stands
    // above one at 85 percent with 1 GB.
    if (fa != fb) return fa;
    return a.dup_bytes > b.dup_bytes;
  });
  // A copy is sorted, so the run state keeps its groups in the order they were processed.
  std::vector<DedupPreviewGroup> previews = st.preview_groups;
  std::stable_sort(previews.begin(), previews.end(), [](const DedupPreviewGroup& a, const DedupPreviewGroup& b) {
    return a.saved_bytes > b.saved_bytes;
  });
  metrics.preview_groups = std::move(previews);
  metrics.duplicate_folders = std::move(overlaps);
}

// Moves files whose name is another file's name plus a copy suffix. The match rests on name and
// extension alone: neither size nor content is compared, so a variant may differ from its
// reference.
bool DedupEngine::stage_variants(DedupMetrics& metrics) {
  DedupRunState& st = state_;
  // The records still in place, each with its copy-suffix base and lower-case extension (the
  // name is taken apart once).
  struct Remaining {
    std::size_t idx;
    std::optional<std::string> clean;
    std::string ext_lower;
  };
  std::vector<Remaining> remaining;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> base_index;
  for (std::size_t i = 0; i < st.all_files.size(); ++i) {
    const DedupFileRecord& r = st.all_files[i];
    if (st.moved_paths_norm.contains(r.path_norm)) continue;
    const auto [stem, ext] = split_stem_ext(std::string(path_file_name(r.path)));
    Remaining rem{i, extract_copy_variant_base_stem(stem), unicode_lower(ext)};
    // Only names without a copy suffix can serve as references. "Foto" with ".JPG" is filed under
    // ("foto", ".jpg"), so case makes no difference. Since this stage moves only suffixed files,
    // no reference disappears while the loop below runs.
    if (!rem.clean) base_index[{unicode_lower(unicode_strip(stem)), rem.ext_lower}].push_back(i);
    remaining.push_back(std::move(rem));
  }
  for (const Remaining& rem : remaining) {
    const std::size_t idx = rem.idx;
    const DedupFileRecord& r = st.all_files[idx];
    // A locked file is not moved, but it is already in base_index and can be the reference for
    // others.
    if (r.locked) continue;
    // Copies the user chose to keep in the preview must not be moved by this stage instead.
    if (!r.sha256.empty() && excluded_group_hashes_.contains(r.sha256)) continue;
    if (_wait_if_paused_or_cancelled()) {
      metrics.cancelled = true;
      return false;
    }
    if (!rem.clean) continue;
    auto found = base_index.find({unicode_lower(*rem.clean), rem.ext_lower});
    if (found == base_index.end() || found->second.empty()) continue;
    std::vector<std::size_t> candidates;
    for (std::size_t b : found->second) {
      if (st.all_files[b].dir_norm == r.dir_norm) candidates.push_back(b);
    }
    // References in the variant's own folder are preferred; only without one do those of all
    // folders come into question.
    if (candidates.empty()) candidates = found->second;
    // Among several references the one that would win as master is named. The choice affects the
    // journal and the report, not where the file goes.
    const std::size_t ref_idx = *std::min_element(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      return _master_sort_key(st.all_files[a]) < _master_sort_key(st.all_files[b]);
    });
    const std::string ref_path = st.all_files[ref_idx].path;
    const std::string target = _mirror_target(variants_root_, r.src_idx, r.path);
    if (opt_.dry_run) {
      ++metrics.variants_count;
      metrics.variants_bytes += r.size;
      st.moved_paths_norm.insert(r.path_norm);
      st.csv_rows.push_back({"SIMULATED_MOVE", CAT_VARIANT, r.size, r.sha256, ref_path, r.path, target});
      continue;
    }
    const DedupMoveResult moved =
        _journalled_move(metrics, r.path, target, "", move_entry(CAT_VARIANT, r.path, r.size, &ref_path, &r.sha256),
                         "\u26A0\uFE0F [STAGE 3B VARIANT MOVE ERROR] '" + std::string(path_file_name(r.path)) + "': ");
    if (!moved.ok) continue;
    ++metrics.variants_count;
    metrics.variants_bytes += r.size;
    st.moved_paths_norm.insert(r.path_norm);
    st.csv_rows.push_back({"MOVED", CAT_VARIANT, r.size, r.sha256, ref_path, r.path, moved.final_dst});
  }
  return true;
}

// Moves the temporary files collected in temp_junk_files to their own root. There is no master
// here, so the reference and hash columns of the report stay empty.
bool DedupEngine::stage_temp_junk(DedupMetrics& metrics) {
  DedupRunState& st = state_;
  for (const TempJunkEntry& j : st.temp_junk_files) {
    if (_wait_if_paused_or_cancelled()) {
      metrics.cancelled = true;
      return false;
    }
    const std::string target = _mirror_target(temp_junk_root_, j.src_idx, j.path);
    // The set holds normalised keys, so the path is converted before it is recorded; otherwise the
    // cleanup would not recognise the file as gone in a dry run.
    const std::string norm = key_of(j.path);
    if (opt_.dry_run) {
      ++metrics.temp_junk_count;
      metrics.temp_junk_bytes += j.size;
      st.moved_paths_norm.insert(norm);
      st.csv_rows.push_back({"SIMULATED_MOVE", CAT_TEMP, j.size, "", "", j.path, target});
      continue;
    }
    const DedupMoveResult moved =
        _journalled_move(metrics, j.path, target, "", move_entry(CAT_TEMP, j.path, j.size),
                         "\u26A0\uFE0F [STAGE 3C TEMP JUNK ERROR] '" + std::string(path_file_name(j.path)) + "': ");
    if (!moved.ok) continue;
    ++metrics.temp_junk_count;
    metrics.temp_junk_bytes += j.size;
    st.moved_paths_norm.insert(norm);
    st.csv_rows.push_back({"MOVED", CAT_TEMP, j.size, "", "", j.path, moved.final_dst});
  }
  return true;
}

}  // namespace kestrix::dedup
