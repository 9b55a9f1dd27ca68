/*
 * Runs the duplicate finder over small generated trees and checks the disk, the manifest and the
 * report rows it leaves behind. The tests build their sources in a temporary folder of their own,
 * run DedupEngine, and often compare the digests from before with those found afterwards, repeats
 * included, so that a lost or doubled content shows. Trouble comes in two ways: hooks laid over
 * the real file system calls, which have to be installed before the run starts, and a helper
 * process killed at a named step. The manifest links the two halves of the engine: a run writes a
 * line before it moves a file, and a rollback reads those lines, puts the files back and removes
 * the manifest.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "kestrix/dedup_tool/engine/dedup_engine.hpp"
#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/platform/spawn.hpp"
#include "dedup_test_tree.hpp"
#include "support/gone_process.hpp"
#include "support/library_holder.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

namespace fs = std::filesystem;
using namespace testing_tree;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The whole path of a real run on one tree: counters, places on disk, digests, manifest lines and
// summaries have to tell the same story. The figures hang together, so a change to the generated
// tree changes many of them at once.
TEST(DedupMoves, RealRunOnAGeneratedTreeMovesEveryPlannedFileAndKeepsEveryDigest) {
  test::TempDir dir;
  const Tree t(dir.path());
  std::vector<std::string> before = digests_below(t.sources());
  for (const fs::path& j : t.emptied_junk()) {
    // The run deletes this OS junk for good, so its digests are taken out of the expected list,
    // and this has to happen while the files can still be read. One entry goes per file: another
    // file with the same bytes would stay expected.
    auto it = std::find(before.begin(), before.end(), sha_of(test::read_file(j)));
    ASSERT_NE(it, before.end());
    before.erase(it);
  }

  TreeRun run(t, false);
  DedupEngine e(run.opt);
  const DedupMetrics m = e.run();
  EXPECT_FALSE(m.cancelled);
  EXPECT_EQ(m.errors, 0);
  EXPECT_EQ(m.exact_dups_count, 3);
  // Two copies of the 4000-byte content and one of the 3000-byte content, 11000 bytes in all. The
  // masters that stay are not counted, nor is the 2100-byte variant, which has its own counter.
  EXPECT_EQ(m.exact_dups_bytes, 4000 + 4000 + 3000);
  EXPECT_EQ(m.variants_count, 1);
  EXPECT_EQ(m.variants_bytes, 2100);
  EXPECT_EQ(m.temp_junk_count, 2);
  EXPECT_EQ(m.empty_dirs_removed, 4);  // C, B, A and Backup/copy
  EXPECT_EQ(m.os_junk_removed, 3);

  // Every planned file under its label folder, mirroring its place in its source.
  const fs::path dups = t.dst / "Arquivos Duplicados";
  // The target is the label folder, then the name of the source root, then the path inside that
  // root: A/B/C/duplicate_copy.jpg of Fotos lands in Fotos/A/B/C. Keeping the root's name stops
  // equal relative paths of two sources from meeting.
  EXPECT_EQ(test::read_file(dups / "Fotos/A/B/C/duplicate_copy.jpg"), t.X);
  EXPECT_EQ(test::read_file(dups / "Backup/copy/a.jpg"), t.X);
  EXPECT_EQ(test::read_file(dups / "Fotos/keep/y.jpg"), t.Y);
  EXPECT_EQ(test::read_file(t.dst / "Possiveis_Versoes_Revisar/Fotos/2019/Trip/photo (1).jpg"), t.P2);
  EXPECT_EQ(test::read_file(t.dst / "_Lixo_Temporario/Fotos/docs/~$a.xlsx"), "office lock");
  EXPECT_EQ(test::read_file(t.dst / "_Lixo_Temporario/Fotos/docs/x.tmp"), "scratch");
  // Masters, the locked reference and the protected folders stay.
  EXPECT_EQ(test::read_file(t.fotos / "2019/Trip/a.jpg"), t.X);
  EXPECT_EQ(test::read_file(t.fotos / "2019/Trip/photo.jpg"), t.P);
  // The reference is locked, so of the two equal files the one in Fotos/keep has to go, and this
  // one serves as its master.
  EXPECT_EQ(test::read_file(t.ref / "y_ref.jpg"), t.Y);
  EXPECT_TRUE(fs::is_directory(t.ref / "empty_sub"));
  EXPECT_TRUE(fs::is_directory(t.fotos / "keep/.git"));
  EXPECT_TRUE(fs::is_directory(t.fotos / "keep/node_modules"));
  EXPECT_TRUE(fs::exists(t.fotos / "docs/report.pdf"));
  EXPECT_FALSE(fs::exists(t.fotos / "A"));
  EXPECT_FALSE(fs::exists(t.backup / "copy"));
  EXPECT_TRUE(fs::is_directory(t.backup));  // a source root is never removed

  // Sources and outputs are read together because a move only changes a file's place. A file
  // dropped on the way makes the list shorter, and one left in both places makes it longer.
  std::vector<fs::path> after_roots = t.sources();
  for (const fs::path& o : t.outputs()) after_roots.push_back(o);
  EXPECT_EQ(digests_below(after_roots), before);

  // The journal: the moves, then the folders deepest first.
  ASSERT_FALSE(m.manifest_path.empty());
  EXPECT_EQ(fs::path(m.manifest_path).parent_path(), t.dst / "_Kestrix_Dedup_Logs");
  const std::vector<std::string> lines = lines_of(m.manifest_path);
  // Three exact copies, one variant and two temporary files give 6 move lines, and the four
  // removed folders give 4 more. The three deleted OS junk files have no line of their own.
  ASSERT_EQ(lines.size(), 10u);
  std::vector<std::string> rmdirs;
  std::map<std::string, int> categories;
  for (const std::string& line : lines) {
    const JsonValue v = json_loads(line);
    // Every line carries its proof, as its last member.
    EXPECT_TRUE(v.contains("line_proof")) << line;
    if (v["type"] == "rmdir") {
      // The three members are the type, the folder and the line's proof.
      EXPECT_EQ(v.size(), 3u);
      rmdirs.push_back(v["dir_path"].get<std::string>());
    } else {
      ++categories[v["category"].get<std::string>()];
      // For every move line the file is at its new place and gone from the old one, so no line
      // speaks of a move that did not happen.
      EXPECT_TRUE(fs::exists(v["final_dst"].get<std::string>()));
      EXPECT_FALSE(fs::exists(v["original_src"].get<std::string>()));
    }
  }
  EXPECT_EQ(categories, (std::map<std::string, int>{{"EXACT_DUPLICATE", 3}, {"NUMBERED_VARIANT", 1}, {"TEMP_JUNK", 2}}));
  // The order matters here and is not sorted away: A/B can be removed only after A/B/C is gone,
  // and A only after A/B.
  EXPECT_EQ(rmdirs, (std::vector<std::string>{(t.fotos / "A/B/C").string(), (t.fotos / "A/B").string(),
                                              (t.fotos / "A").string(), (t.backup / "copy").string()}));
  EXPECT_EQ(e.run_state().manifest_entries.size(), 10u);

  // The summaries: the X group frees two copies; Backup/copy is a copy throughout.
  ASSERT_EQ(m.preview_groups.size(), 2u);
  // The group that frees the most comes first: two copies of 4000 bytes save 8000, ahead of the
  // single copy of 3000 bytes whose master lies in the locked reference.
  EXPECT_EQ(m.preview_groups[0].sha256, sha_of(t.X));
  EXPECT_EQ(m.preview_groups[0].dup_count, 2);
  EXPECT_EQ(m.preview_groups[0].saved_bytes, 8000);
  EXPECT_EQ(m.preview_groups[0].master_path, (t.fotos / "2019/Trip/a.jpg").string());
  EXPECT_EQ(m.preview_groups[1].master_path, (t.ref / "y_ref.jpg").string());
  std::vector<std::string> folders;
  for (const auto& f : m.duplicate_folders) folders.push_back(f.folder);
  // All three are copies throughout; equal bytes keep the order of their first copy.
  EXPECT_EQ(folders, (std::vector<std::string>{(t.fotos / "A/B/C").string(), (t.backup / "copy").string(),
                                               (t.fotos / "keep").string()}));
  EXPECT_EQ(m.duplicate_folders[0].ref_folder, (t.fotos / "2019/Trip").string());
  const auto& ext = e.run_state().ext_breakdown.items();
  // The breakdown by extension covers exact copies only. The moved variant is a .jpg too and would
  // make it 4 files and 13100 bytes.
  ASSERT_EQ(ext.size(), 1u);
  EXPECT_EQ(ext[0].first, ".jpg");
  EXPECT_EQ(ext[0].second.count, 3);
  EXPECT_EQ(ext[0].second.bytes, 11000);
}

// Two equal trees, one run dry and one for real. The real run's rows are translated into the
// wording and paths of a simulation and then have to match the dry rows one by one, in the same
// order, so that a preview can be relied on to show what a real run would do.
TEST(DedupMoves, ADryRunOnACopyGivesTheSameRowsAsSimulationsAndChangesNoSource) {
  test::TempDir dir;
  const Tree real_tree(dir / "real");
  const Tree dry_tree(dir / "dry");
  const std::vector<std::string> dry_before = digests_below(dry_tree.sources());

  TreeRun dry(dry_tree, true);
  DedupEngine de(dry.opt);
  const DedupMetrics dm = de.run();
  TreeRun real(real_tree, false);
  DedupEngine re(real.opt);
  const DedupMetrics rm = re.run();

  EXPECT_EQ(digests_below(dry_tree.sources()), dry_before);
  EXPECT_TRUE(fs::exists(dry_tree.fotos / "A/Thumbs.db"));
  // A dry run does not even create the output folders, and it gives an empty manifest path.
  for (const fs::path& o : dry_tree.outputs()) EXPECT_FALSE(fs::exists(o)) << o;
  EXPECT_EQ(dm.manifest_path, "");
  EXPECT_FALSE(fs::exists(dry_tree.dst / "_Kestrix_Dedup_Logs" / ("manifest_dedup_" + de.run_state().ts_str + ".jsonl")));
  EXPECT_EQ(de.run_state().manifest_entries.size(), 0u);  // a dry run hands the recorder nothing

  EXPECT_EQ(dm.exact_dups_count, rm.exact_dups_count);
  EXPECT_EQ(dm.variants_count, rm.variants_count);
  EXPECT_EQ(dm.temp_junk_count, rm.temp_junk_count);
  EXPECT_EQ(dm.empty_dirs_removed, rm.empty_dirs_removed);
  EXPECT_EQ(dm.os_junk_removed, rm.os_junk_removed);

  // Takes the row by value, so the real run's own rows stay as they were. Exactly two things may
  // differ between the runs: the action names with the junk wording, and the base folder inside
  // the path cells.
  auto as_dry = [&](DedupReportRow r) {
    if (r.action == "MOVED") r.action = "SIMULATED_MOVE";
    if (r.action == "REMOVED_DIR") {
      r.action = "SIMULATED_RMDIR";
      // For example "OS junk removed: 2" becomes "OS junk: 2", the form a simulation writes; the
      // number itself has to agree.
      r.moved_to_or_detail = replace_all(r.moved_to_or_detail, "OS junk removed: ", "OS junk: ");
    }
    for (std::string* cell : {&r.master_kept_path, &r.moved_from_path, &r.moved_to_or_detail}) {
      *cell = replace_all(*cell, real_tree.base.string(), dry_tree.base.string());
    }
    return r;
  };
  const auto& dry_rows = de.run_state().csv_rows;
  const auto& real_rows = re.run_state().csv_rows;
  // The loop below reads both lists with one index, so unequal lengths have to end the test here.
  ASSERT_EQ(dry_rows.size(), real_rows.size());
  std::vector<std::string> dry_actions;
  for (std::size_t i = 0; i < dry_rows.size(); ++i) {
    const DedupReportRow r = as_dry(real_rows[i]);
    const DedupReportRow& d = dry_rows[i];
    EXPECT_EQ(std::tie(d.action, d.category, d.size_bytes, d.sha256, d.master_kept_path, d.moved_from_path,
                       d.moved_to_or_detail),
              std::tie(r.action, r.category, r.size_bytes, r.sha256, r.master_kept_path, r.moved_from_path,
                       r.moved_to_or_detail))
        << i;
    dry_actions.push_back(d.action);
  }
  // The chain A/B/C in the same order as the real run removed it.
  std::vector<std::string> dry_rmdirs;
  for (const auto& r : dry_rows) {
    if (r.action == "SIMULATED_RMDIR") dry_rmdirs.push_back(r.moved_from_path);
  }
  EXPECT_EQ(dry_rmdirs, (std::vector<std::string>{(dry_tree.fotos / "A/B/C").string(), (dry_tree.fotos / "A/B").string(),
                                                  (dry_tree.fotos / "A").string(), (dry_tree.backup / "copy").string()}));
  // The same 6 moves as in the real run: 3 exact copies, 1 variant and 2 temporary files.
  EXPECT_EQ(std::count(dry_actions.begin(), dry_actions.end(), "SIMULATED_MOVE"), 6);
}

// A finder run over a library into which a photo run is filing: the staging copies of a running
// process (this test's own id stands for it) stay where they are, in every staging form the
// program writes, and are neither temporary junk nor files to compare; the same names of a
// process that is gone, and any other temporary file, are junk as before.
TEST(DedupMoves, StagingFilesOfARunningProcessAreNotTemporaryJunk) {
  test::TempDir dir;
  const fs::path lib = dir / "Library";
  // A staging name carries the process id and the thread id of its writer, joined by an
  // underscore. With this test's own ids the files count as belonging to a process that is still
  // running.
  const std::string live = std::to_string(::getpid()) + "_" + std::to_string(::gettid());
  // The same form with the id of a process that has ended, so that only the liveness of the writer
  // sets the two groups apart.
  const std::string gone = std::to_string(test::gone_pid()) + "_1";
  const std::string photo = blob(3000, 7);
  put(lib / "2024/05/IMG_1.jpg", photo);
  std::vector<fs::path> live_files, junk_files;
  for (const char* tag : {".staging_", ".staging_dedup_", ".bak_", ".dec_"}) {
    // A live staging copy holds the same bytes as a filed photo: still not a duplicate to move.
    live_files.push_back(lib / "2024/05" / ("IMG_2.jpg" + std::string(tag) + live + ".tmp"));
    put(live_files.back(), photo);
    // These four files share one content, yet the run below has to report no exact duplicates:
    // temporary junk is set aside by its name and does not take part in the comparison.
    junk_files.push_back(lib / "2024/06" / ("IMG_3.jpg" + std::string(tag) + gone + ".tmp"));
    put(junk_files.back(), "left by a killed run");
  }
  junk_files.push_back(lib / "docs/scratch.tmp");
  put(junk_files.back(), "scratch");
  DedupEngineOptions opt;
  opt.source_dirs = {lib.string()};
  opt.dst_root = (dir / "dst").string();
  opt.dry_run = false;
  opt.private_log_dir = (dir / "private_logs").string();
  DedupEngine e(opt);
  const DedupMetrics m = e.run();
  EXPECT_EQ(m.errors, 0);
  EXPECT_EQ(m.exact_dups_count, 0);
  // Five files: one leftover for each of the four staging forms, and the plain scratch.tmp.
  EXPECT_EQ(m.temp_junk_count, static_cast<std::int64_t>(junk_files.size()));
  for (const fs::path& f : live_files) EXPECT_EQ(test::read_file(f), photo) << f;
  EXPECT_EQ(test::read_file(lib / "2024/05/IMG_1.jpg"), photo);
  for (const fs::path& f : junk_files) {
    EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(dir / "dst" / DEDUP_TEMP_JUNK_FOLDER / "Library" / fs::relative(f, lib))) << f;
  }
}

// Pins the exact text of the move lines: member order, spacing and escapes. A rollback reads
// manifests written earlier, so a change of this form is a change of a stored format.
TEST(DedupMoves, ManifestLinesByteForByte) {
  test::TempDir dir;
  const fs::path s1 = dir / "s1";
  // Four awkward names: valid UTF-8, a lone Latin-1 byte that is not valid UTF-8, a quote and a
  // backslash. The hyphen after \xe9 also ends the hex escape, which would otherwise swallow any
  // hex digits that follow.
  const fs::path s2 = dir / "s2";
  const std::vector<std::string> names = {"caf\u00e9.jpg", std::string("caf\xe9-latin1.jpg"), "quo\"te.jpg",
                                          "back\\slash.jpg"};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Size and seed both change with i, so each of the four pairs forms a group of its own and
    // every file in s2 is the copy of exactly one master in s1.
    const std::string bytes = blob(1000 + i, static_cast<unsigned>(10 + i));
    put(s1 / ("m" + std::to_string(i) + ".jpg"), bytes);
    put(s2 / names[i], bytes);
  }
  DedupEngineOptions opt;
  opt.source_dirs = {s1.string(), s2.string()};
  opt.dst_root = (dir / "dst").string();
  opt.dry_run = false;
  opt.private_log_dir = (dir / "private_logs").string();  // where the run keeps its key and record
  opt.separate_numbered_variants = false;
  DedupEngine e(opt);
  const DedupMetrics m = e.run();
  ASSERT_EQ(m.exact_dups_count, 4);
  auto escaped = [](const std::string& name) {
    if (name == std::string("caf\xe9-latin1.jpg")) return std::string("caf\\udce9-latin1.jpg");
    if (name == "quo\"te.jpg") return std::string("quo\\\"te.jpg");
    if (name == "back\\slash.jpg") return std::string("back\\\\slash.jpg");
    return name;
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string bytes = blob(1000 + i, static_cast<unsigned>(10 + i));
    // Spelled out by hand instead of going through the JSON writer, as a fault in the writer would
    // otherwise appear on both sides of the comparison.
    expected.push_back("{\"type\": \"move\", \"category\": \"EXACT_DUPLICATE\", \"original_src\": \"" + s2.string() + "/" +
                       escaped(names[i]) + "\", \"final_dst\": \"" + (dir / "dst/Arquivos Duplicados/s2").string() +
                       "/" + escaped(names[i]) + "\", \"master_path\": \"" + (s1 / ("m" + std::to_string(i) + ".jpg")).string() +
                       "\", \"sha256\": \"" + sha_of(bytes) + "\", \"size\": " + std::to_string(bytes.size()) + "}");
  }
  const std::string text = test::read_file(m.manifest_path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::vector<std::string> lines = lines_of(m.manifest_path);
  // Each line ends in its proof, the member readers leave aside.
  for (std::string& line : lines) {
    // The proof differs from run to run, so it is cut off before the comparison. Behind this head
    // stand 66 characters: 64 of proof, the closing quote and the closing brace.
    const std::string proof_head = ", \"line_proof\": \"";
    // Without this check the subtraction below would wrap around for a short line, because sizes
    // are unsigned.
    ASSERT_GE(line.size(), proof_head.size() + 66) << line;
    const std::size_t at = line.size() - proof_head.size() - 66;
    EXPECT_EQ(line.substr(at, proof_head.size()), proof_head) << line;
    // The cut takes the object's closing brace with it, so one is put back to make the line equal
    // to its expected form.
    line = line.substr(0, at) + "}";
  }
  // Both sides are sorted, so the order in which the four groups are moved is left open here.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  // The Latin-1 byte reads back as that byte.
  bool found = false;
  for (const std::string& line : lines) {
    if (json_loads(line)["original_src"].get<std::string>() == (s2 / names[1]).string()) found = true;
  }
  EXPECT_TRUE(found);
}

// The disk runs full in the middle of a manifest line. The torn half has to be taken out again,
// because the next line would otherwise be glued to it and both would be unreadable.
TEST(DedupMoves, APartialWriteAtTheThirdEntryLeavesWholeLinesOnly) {
  test::TempDir dir;
  const fs::path s1 = dir / "s1";
  const fs::path s2 = dir / "s2";
  for (int i = 0; i < 5; ++i) {
    const std::string bytes = blob(500 + i, static_cast<unsigned>(40 + i));
    put(s1 / ("m" + std::to_string(i) + ".jpg"), bytes);
    put(s2 / ("c" + std::to_string(i) + ".jpg"), bytes);
  }
  FileSystemOps ops = real_file_system_ops();
  int journal_writes = 0;
  ops.write_all = [&](int fd, std::string_view data) {
    // The prefix is tested first, so other writes do not advance the counter. The third manifest
    // line gets half of its bytes onto the disk and then fails with ENOSPC, as a full disk would
    // do it.
    if (data.starts_with("{\"type\"") && ++journal_writes == 3) {
      static_cast<void>(real_file_system_ops().write_all(fd, data.substr(0, data.size() / 2)));
      return ENOSPC;
    }
    return real_file_system_ops().write_all(fd, data);
  };
  ScopedFileSystemOps scoped(ops);
  DedupEngineOptions opt;
  opt.source_dirs = {s1.string(), s2.string()};
  opt.dst_root = (dir / "dst").string();
  opt.dry_run = false;
  opt.private_log_dir = (dir / "private_logs").string();  // where the run keeps its key and record
  std::vector<std::string> logs;
  opt.log_cb = [&](const std::string& l) { logs.push_back(l); };
  DedupEngine e(opt);
  const DedupMetrics m = e.run();
  // The line comes before the move: the file whose line could not be written is not moved.
  EXPECT_EQ(m.exact_dups_count, 4);
  EXPECT_EQ(m.errors, 1);
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) {
                            return l.starts_with("\u26A0\uFE0F Falha ao persistir entrada no manifesto de rollback: ");
                          }),
            1);
  const std::string text = test::read_file(m.manifest_path);
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = lines_of(m.manifest_path);
  EXPECT_EQ(lines.size(), 4u);
  std::set<std::string> journalled;
  for (const std::string& line : lines) {
    ASSERT_NO_THROW(json_loads(line)) << line;
    const JsonValue v = json_loads(line);
    journalled.insert(v["original_src"].get<std::string>());
    EXPECT_TRUE(fs::exists(v["final_dst"].get<std::string>()));
  }
  // Every copy is moved and journalled, or still at its source.
  for (int i = 0; i < 5; ++i) {
    const fs::path c = s2 / ("c" + std::to_string(i) + ".jpg");
    // Exactly one of the two must hold for each copy: it is named in the manifest, or it is still
    // at its source. Both at once, or neither, fails.
    EXPECT_NE(journalled.count(c.string()) != 0, fs::exists(c)) << c;
  }
  // The list in memory keeps the entry whose write failed, so it holds 5 where the file holds 4
  // lines.
  EXPECT_EQ(e.run_state().manifest_entries.size(), 5u);
}

// A real run over the sources `s1` and `s2` into `dir`/dst, its log lines kept in `logs`.
DedupMetrics run_two_sources(const fs::path& dir, const fs::path& s1, const fs::path& s2, std::vector<std::string>& logs,
                             std::optional<DedupEngine>& engine) {
  DedupEngineOptions opt;
  opt.source_dirs = {s1.string(), s2.string()};
  opt.dst_root = (dir / "dst").string();
  opt.dry_run = false;
  opt.private_log_dir = (dir / "private_logs").string();  // where the run keeps its key and record
  opt.log_cb = [&logs](const std::string& l) { logs.push_back(l); };
  // The engine is built inside the caller's optional so that its state can still be read after the
  // run. Its log callback refers to `logs`, which therefore has to outlive the engine.
  engine.emplace(opt);
  return engine->run();
}

// Someone saves the file between the finder's read and the removal of the source. The removal has
// to notice that the name now stands for other bytes and leave it alone, or the edit would be
// lost.
TEST(DedupMoves, ACopyRewrittenWhileItIsMovedStaysAndTheRunSaysSo) {
  test::TempDir dir;
  const fs::path s1 = dir / "s1";
  const fs::path s2 = dir / "s2";
  const std::string bytes = blob(7000, 3);
  // Same length as the original, so the size alone does not give the change away.
  const std::string edited = blob(7000, 4);
  put(s1 / "m.jpg", bytes);
  put(s2 / "c.jpg", bytes);
  const std::string copy = (s2 / "c.jpg").string();
  FileSystemOps ops = real_file_system_ops();
  // Across devices, so that the copy is staged; the editor saves the file right after its read.
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    // A plain rename would move the file in one step and leave no gap for an edit. EXDEV forces
    // the way through a copy, where reading the source and removing it are separate steps.
    if (from == copy) return EXDEV;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  int copy_fd = -1;
  bool edited_once = false;
  ops.open = [&](const std::string& path, int flags, mode_t mode) {
    const int fd = real_file_system_ops().open(path, flags, mode);
    // Remembers the descriptor of an open that refuses symbolic links; other opens of the copy
    // pass through without arming the edit below.
    if (path == copy && (flags & O_NOFOLLOW) != 0) copy_fd = fd;
    return fd;
  };
  ops.read = [&](int fd, void* buf, std::size_t size) {
    const ssize_t n = real_file_system_ops().read(fd, buf, size);
    // The edit happens once, after the first bytes have been read. It goes through a rename, so
    // the open descriptor goes on reading the old file to its end while the name already leads to
    // the new one: the staged copy is whole, but the source has changed.
    if (fd == copy_fd && n > 0 && !edited_once) {
      edited_once = true;
      test::write_file(copy + ".tmp", edited);
      fs::rename(copy + ".tmp", copy);
    }
    return n;
  };
  ScopedFileSystemOps scoped(ops);
  std::vector<std::string> logs;
  std::optional<DedupEngine> e;
  const DedupMetrics m = run_two_sources(dir.path(), s1, s2, logs, e);
  ASSERT_TRUE(edited_once);
  // The move is not counted, although a copy was made: it counts as an error, because the source
  // stayed.
  EXPECT_EQ(m.exact_dups_count, 0);
  EXPECT_EQ(m.errors, 1);
  EXPECT_EQ(test::read_file(copy), edited);
  const fs::path kept = dir / "dst/Arquivos Duplicados/s2/c.jpg";
  // Both contents survive: the edited bytes at the source and the bytes that were read in the
  // duplicates folder.
  EXPECT_EQ(test::read_file(kept), bytes);
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const std::string& l) {
    return l.starts_with("\u2716 [SOURCE CHANGED] '" + copy + "' changed while it was moved");
  }));
}

// ---- A finder killed inside a move: no source goes before its line, none is lost; the next run
// or the rollback leaves every content as often as before, never a numbered twin. ----

// The kill helper (a process of its own) with `args`; its exit status.
platform::ExitStatus run_kill_helper(const std::vector<std::string>& args) {
  // The helper has to be a process of its own, since the kill would otherwise end the test program
  // as well. A helper without an exit status fails the expectation and yields a default status, so
  // the calling test still runs on to its own checks.
  std::vector<std::string> argv = {KESTRIX_DEDUP_KILL_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::RunOptions options;
  options.timeout = std::chrono::milliseconds(60000);
  const platform::RunResult run = platform::run(argv, options);
  EXPECT_TRUE(run.status.has_value());
  return run.status.value_or(platform::ExitStatus{});
}

// One step at which the helper is killed and what follows it. The stage text is handed to the
// helper as it stands, and GoogleTest finds PrintTo through the type to name the case in a
// failure.
struct KilledMoveCase {
  const char* stage;
  const char* then;  // "run_again" or "rollback"
  friend void PrintTo(const KilledMoveCase& c, std::ostream* os) { *os << c.stage << " then " << c.then; }
};

class DedupMoveKilled : public ::testing::TestWithParam<KilledMoveCase> {};

// Checks twice: first the state the kill leaves behind, which has to be recoverable from the
// manifest alone, then the state after a second run or a rollback, which has to look as if no kill
// had happened.
TEST_P(DedupMoveKilled, EverySourceIsInPlaceOrJournalledWithItsCopyAndTheNextStepLeavesNoTwin) {
  const std::string stage = GetParam().stage;
  const std::string then = GetParam().then;
  test::TempDir dir;
  const fs::path s1 = dir / "s1";
  const fs::path s2 = dir / "s2";
  const fs::path dst = dir / "dst";
  std::map<std::string, std::string> bytes_of_copy;
  std::vector<fs::path> sources;
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = blob(3000 + i, static_cast<unsigned>(60 + i));
    put(s1 / ("m" + std::to_string(i) + ".jpg"), bytes);
    put(s2 / ("c" + std::to_string(i) + ".jpg"), bytes);
    bytes_of_copy[(s2 / ("c" + std::to_string(i) + ".jpg")).string()] = bytes;
  }
  const std::vector<std::string> before = digests_below({s1, s2});
  std::map<std::string, fs::file_time_type> mtime_of;
  for (const auto& [copy, bytes] : bytes_of_copy) {
    fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    // The time is read back rather than kept from the call above, so that the later comparison
    // uses what the file system really stored, with its own precision.
    mtime_of[copy] = fs::last_write_time(copy);
  }
  // The last argument picks the second move, so one finished move and one untouched file stand
  // beside the broken one.
  const platform::ExitStatus killed = run_kill_helper({s1.string(), s2.string(), dst.string(), stage, "2"});
  EXPECT_TRUE(killed.signaled);

  std::map<std::string, std::string> line_of;  // original_src -> final_dst
  fs::path manifest;
  for (const auto& e : fs::directory_iterator(dst / "_Kestrix_Dedup_Logs")) {
    if (!e.path().filename().string().starts_with("manifest_dedup_")) continue;
    manifest = e.path();
    for (const std::string& line : lines_of(e.path())) {
      const JsonValue v = json_loads(line);
      line_of[v["original_src"].get<std::string>()] = v["final_dst"].get<std::string>();
    }
  }
  int gone = 0, copies = 0;
  for (const auto& [copy, bytes] : bytes_of_copy) {
    // A copy counts only if its line exists and the file it names is there. A line without its
    // file is a normal state: the line is written first, so a kill right after it leaves a promise
    // that was not yet carried out.
    const auto line = line_of.find(copy);
    if (line != line_of.end() && fs::exists(line->second)) {
      ++copies;
      EXPECT_EQ(test::read_file(line->second), bytes) << copy;
    }
    if (fs::exists(copy)) {
      EXPECT_EQ(test::read_file(copy), bytes);
      continue;
    }
    ++gone;
    // This is the rule a rollback depends on: a source that is gone must have a line, or nothing
    // would tell where its bytes went.
    EXPECT_NE(line, line_of.end()) << copy << " went without its line";
  }
  // The first move is whole; the second stopped at the step: its line written, then its copy
  // committed, then its source removed.
  EXPECT_EQ(line_of.size(), 2u);
  // Killed after the line, just the first move has its copy; killed later, the second one has it
  // too.
  EXPECT_EQ(copies, stage == "after_line" ? 1 : 2);
  // Killed after the commit, 2 copies exist but 1 source is gone, so the second file is in both
  // places. This is the state from which a careless second run would make a numbered twin.
  EXPECT_EQ(gone, stage == "after_removal" ? 2 : 1);

  if (then == "run_again") {
    EXPECT_TRUE(run_kill_helper({s1.string(), s2.string(), dst.string(), "none", "0"}).success());
    // Every content as often as before: each master in s1, each copy once in the duplicates.
    EXPECT_EQ(digests_below({s1, s2, dst / "Arquivos Duplicados"}), before);
    // Also the file whose move was broken off and the one not yet reached have left s2 after the
    // second run.
    EXPECT_TRUE(digests_below({s2}).empty());
  } else {
    // The rollback also has to pass over a line whose copy was never made and over a source that
    // is still in place, without reporting a failure.
    EXPECT_TRUE(run_kill_helper({"--rollback", manifest.string(), "none", "0"}).success());
    EXPECT_EQ(digests_below({s1, s2}), before);
    EXPECT_TRUE(digests_below({dst / "Arquivos Duplicados"}).empty());
    for (const auto& [copy, bytes] : bytes_of_copy) {
      EXPECT_EQ(test::read_file(copy), bytes);
      EXPECT_EQ(fs::last_write_time(copy), mtime_of[copy]) << copy;
    }
    // A rollback that settled every line removes its manifest, so it cannot be applied a second
    // time.
    EXPECT_FALSE(fs::exists(manifest));
  }
  // "_001" would be a second copy put beside a taken name, ".staging_" a half-finished copy left
  // by the kill.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find("_001"), std::string::npos) << e.path();
    EXPECT_EQ(name.find(".staging_"), std::string::npos) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, DedupMoveKilled,
                         ::testing::Values(KilledMoveCase{"after_line", "run_again"},
                                           KilledMoveCase{"after_line", "rollback"},
                                           KilledMoveCase{"after_commit", "run_again"},
                                           KilledMoveCase{"after_commit", "rollback"},
                                           KilledMoveCase{"after_removal", "run_again"},
                                           KilledMoveCase{"after_removal", "rollback"}),
                         [](const auto& info) { return std::string(info.param.stage) + "_then_" + info.param.then; });

// A rollback killed as it puts a file back (its copy committed at the source, or the copy in the
// output folder removed), then run again: every file back once, with its bytes and its time.
class DedupRollbackKilled : public ::testing::TestWithParam<const char*> {};

// The whole run comes first, undisturbed; then a rollback is killed at its second file and started
// again with the same manifest. The first file is already back by then, so the second attempt has
// to accept finished work as well as the broken step.
TEST_P(DedupRollbackKilled, RunAgainItGivesEveryFileBackOnceWithItsTime) {
  test::TempDir dir;
  const fs::path s1 = dir / "s1";
  const fs::path s2 = dir / "s2";
  const fs::path dst = dir / "dst";
  std::map<std::string, std::pair<std::string, fs::file_time_type>> copies;
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = blob(3000 + i, static_cast<unsigned>(70 + i));
    put(s1 / ("m" + std::to_string(i) + ".jpg"), bytes);
    const fs::path copy = s2 / ("c" + std::to_string(i) + ".jpg");
    put(copy, bytes);
    // 100, 101 and 102 days back: with a different time for each file, a time restored to the
    // wrong file shows up.
    fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(24 * (100 + i)));
    copies[copy.string()] = {bytes, fs::last_write_time(copy)};
  }
  const std::vector<std::string> before = digests_below({s1, s2});
  ASSERT_TRUE(run_kill_helper({s1.string(), s2.string(), dst.string(), "none", "0"}).success());
  fs::path manifest;
  for (const auto& e : fs::directory_iterator(dst / "_Kestrix_Dedup_Logs")) {
    if (e.path().filename().string().starts_with("manifest_dedup_")) manifest = e.path();
  }
  // Without a manifest the helper would be called with an empty path and the checks below would
  // say nothing about a rollback.
  ASSERT_FALSE(manifest.empty());
  EXPECT_TRUE(run_kill_helper({"--rollback", manifest.string(), GetParam(), "2"}).signaled);
  EXPECT_TRUE(run_kill_helper({"--rollback", manifest.string(), "none", "0"}).success());
  // Equal lists mean that the file caught by the kill is back once: a second copy in s1 or s2
  // would add a digest.
  EXPECT_EQ(digests_below({s1, s2}), before);
  EXPECT_TRUE(digests_below({dst / "Arquivos Duplicados"}).empty());
  for (const auto& [copy, expected] : copies) {
    EXPECT_EQ(test::read_file(copy), expected.first);
    EXPECT_EQ(fs::last_write_time(copy), expected.second) << copy;
  }
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find("_001"), std::string::npos) << e.path();
    EXPECT_EQ(name.find(".staging_"), std::string::npos) << e.path();
  }
  EXPECT_FALSE(fs::exists(manifest));
}

INSTANTIATE_TEST_SUITE_P(Steps, DedupRollbackKilled, ::testing::Values("after_commit", "after_removal"),
                         [](const auto& info) { return std::string(info.param); });

// Covers the stage that removes empty folders: what counts as empty, and which folders stay
// although nothing is in them.
TEST(DedupMoves, StageFourLeavesProtectedFoldersMountPointsAndLockedSourcesAlone) {
  test::TempDir dir;
  const fs::path s = dir / "src";
  const fs::path locked = dir / "locked";
  fs::create_directories(s / "proj/.git/objects");
  fs::create_directories(s / "web/node_modules");
  fs::create_directories(s / "py/__pycache__");
  fs::create_directories(s / "was_empty");
  fs::create_directories(s / "mnt");
  // A folder that holds nothing but OS junk counts as empty: its two files are deleted and the
  // folder goes with them. The same Thumbs.db directly in the source root stays, since the root
  // itself is never removed.
  put(s / "only_junk/Thumbs.db", "t");
  put(s / "only_junk/._photo.jpg", "apple double");
  put(s / "Thumbs.db", "root junk stays");
  fs::create_directories(locked / "empty");
  put(s / "Software/setup.exe", "MZ");
  fs::create_directories(s / "Software/empty_inside");
  std::optional<std::string> mounted;
  // Mounting needs privileges the test may not have. When it is refused, `mounted` stays empty and
  // the guard below has nothing to undo.
  if (::mount("kestrix-test", (s / "mnt").c_str(), "tmpfs", 0, "size=1m") == 0) mounted = (s / "mnt").string();
  // Declared after `dir`, so it is destroyed first: the mount has to be gone before the temporary
  // folder is deleted. MNT_DETACH takes it off the tree even while something still uses it.
  struct Unmount {
    std::optional<std::string>& at;
    ~Unmount() {
      if (at) ::umount2(at->c_str(), MNT_DETACH);
    }
  } unmount{mounted};

  // The dry pass has to come first. It leaves the tree untouched, so the real pass finds the same
  // folders and both can be held to the same list; the other way round the dry pass would find
  // nothing left to report.
  for (bool dry : {true, false}) {
    DedupEngineOptions opt;
    opt.source_dirs = {s.string(), locked.string()};
    opt.locked_reference_dirs = std::set<std::string>{locked.string()};
    opt.dst_root = (dir / "dst").string();
    opt.dry_run = dry;
    opt.private_log_dir = (dir / "private_logs").string();  // where the run keeps its key and record
    DedupEngine e(opt);
    const DedupMetrics m = e.run();
    std::vector<std::string> removed;
    for (const auto& r : e.run_state().csv_rows) {
      if (r.category == "EMPTY_FOLDER") removed.push_back(r.moved_from_path + " | " + r.moved_to_or_detail);
    }
    std::sort(removed.begin(), removed.end());
    const std::string junk = dry ? "OS junk: " : "OS junk removed: ";
    // The number at the end is the count of junk files in the folder: 2 for only_junk, 0 for
    // was_empty. Any protected folder that slipped through would add a row.
    EXPECT_EQ(removed, (std::vector<std::string>{(s / "only_junk").string() + " | " + junk + "2",
                                                 (s / "was_empty").string() + " | " + junk + "0"}))
        << dry;
    EXPECT_EQ(m.empty_dirs_removed, 2);
    EXPECT_EQ(m.os_junk_removed, 2);
  }
  EXPECT_FALSE(fs::exists(s / "only_junk"));
  EXPECT_FALSE(fs::exists(s / "was_empty"));
  for (const char* kept : {"proj/.git/objects", "web/node_modules", "py/__pycache__", "Software/empty_inside", "mnt"}) {
    EXPECT_TRUE(fs::is_directory(s / kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(s / "Thumbs.db"));
  EXPECT_TRUE(fs::is_directory(locked / "empty"));
  if (!mounted) GTEST_SKIP() << "no tmpfs mount here: the mount point was an ordinary folder";
}

// One file that cannot be removed from its source and one junk file that is held open. The first
// is a failed move and counts as an error; the second, and the folder it keeps from being emptied,
// only give warnings.
TEST(DedupMoves, FailuresThroughTheSeamAreCountedOrWarnedAndTheRunGoesOn) {
  test::TempDir dir;
  const fs::path s1 = dir / "s1";
  const fs::path s2 = dir / "s2";
  put(s1 / "m.jpg", "same bytes");
  put(s2 / "stuck/c.jpg", "same bytes");
  put(s2 / "junk/Thumbs.db", "held open");
  const std::string stuck = (s2 / "stuck/c.jpg").string();
  const std::string held = (s2 / "junk/Thumbs.db").string();
  FileSystemOps ops = real_file_system_ops();
  ops.rename_no_replace = [&](const std::string& from, const std::string& to) {
    // With the rename refused, the move has to copy the file and then unlink the source, which is
    // the step that fails below.
    if (from == stuck) return EXDEV;
    return real_file_system_ops().rename_no_replace(from, to);
  };
  ops.unlink = [&](const std::string& path) {
    if (path == stuck || path == held) return EBUSY;
    return real_file_system_ops().unlink(path);
  };
  // Any wait asked for through this seam returns at once, so the test does not spend real time on
  // it.
  ops.sleep = [](std::chrono::duration<double>) {};
  ScopedFileSystemOps scoped(ops);
  DedupEngineOptions opt;
  opt.source_dirs = {s1.string(), s2.string()};
  opt.dst_root = (dir / "dst").string();
  opt.dry_run = false;
  opt.private_log_dir = (dir / "private_logs").string();  // where the run keeps its key and record
  std::vector<std::string> logs;
  opt.log_cb = [&](const std::string& l) { logs.push_back(l); };
  DedupEngine e(opt);
  const DedupMetrics m = e.run();
  EXPECT_EQ(m.errors, 1);
  EXPECT_EQ(m.exact_dups_count, 0);
  EXPECT_EQ(test::read_file(stuck), "same bytes");
  // As the source could not be removed, the copy already made is taken away again; otherwise the
  // content would be there once more than before.
  EXPECT_FALSE(fs::exists(dir / "dst/Arquivos Duplicados/s2/stuck/c.jpg"));
  auto has = [&](const std::string& prefix) {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has("\u26A0\uFE0F [STAGE 3 DUPLICATE MOVE ERROR] Erro ao mover duplicata '" + stuck + "': "));
  EXPECT_TRUE(has("\u26A0\uFE0F [OS JUNK DELETE WARNING] 'Thumbs.db': "));
  EXPECT_TRUE(has("\u26A0\uFE0F [EMPTY DIR REMOVE WARNING] '" + (s2 / "junk").string() + "': "));
  // Neither folder can go: one still holds the stuck copy, the other the junk file that could not
  // be deleted.
  EXPECT_EQ(m.empty_dirs_removed, 0);
  EXPECT_TRUE(fs::exists(held));
  // The copy's line was written before the removal was tried; the copy went again, so the line
  // names nothing and a rollback passes over it.
  ASSERT_FALSE(m.manifest_path.empty());
  const std::vector<std::string> lines = lines_of(m.manifest_path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(fs::exists(json_loads(lines[0])["final_dst"].get<std::string>()));
}

// A source that lies in a library another run holds (a process of its own): the real run moves and
// removes nothing and says why; once that holder is killed, the same run goes through.
TEST(DedupMoves, ARealRunInsideALibraryAnotherRunHoldsMovesNothing) {
  test::TempDir dir;
  const Tree t(dir.path());
  fs::create_directories(t.fotos / "Kestrix History");  // the source is a library
  test::LibraryHolder other(t.fotos.string());
  ASSERT_TRUE(other.held());
  std::map<std::string, std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    // Folders are recorded as well as files, so a new log folder or a removed empty one also
    // breaks the comparison. The picture is taken after the holder has started, so that whatever
    // the holder puts there is in both pictures.
    before[e.path().string()] = e.is_regular_file() ? sha_of(test::read_file(e.path())) : "folder";
  }
  TreeRun run(t, false);
  {
    DedupEngine e(run.opt);
    const DedupMetrics m = e.run();
    EXPECT_EQ(m.errors, 1);
    EXPECT_EQ(m.exact_dups_count, 0);
  }
  EXPECT_TRUE(run.logged("\u26D4 Another run is filing into the library '" + t.fotos.string() + "' right now"));
  std::map<std::string, std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    after[e.path().string()] = e.is_regular_file() ? sha_of(test::read_file(e.path())) : "folder";
  }
  // Being refused has to come before any change to the disk, the creation of output folders
  // included.
  EXPECT_EQ(after, before);

  other.kill();
  // A new engine with the same options: the refusal must leave nothing behind that stops a later
  // run.
  DedupEngine again(run.opt);
  const DedupMetrics m = again.run();
  EXPECT_EQ(m.errors, 0);
  EXPECT_EQ(m.exact_dups_count, 3);
}

// The rollback of a run that moved files out of a library, while another run holds that library
// (a process of its own): it puts nothing back and removes nothing, and says why; once that holder
// is killed, the same rollback puts every file back.
TEST(DedupMoves, ARollbackInsideALibraryAnotherRunHoldsMovesNothingUntilItIsFree) {
  test::TempDir dir;
  const Tree t(dir.path());
  fs::create_directories(t.fotos / "Kestrix History");  // the source is a library
  TreeRun run(t, false);
  std::string manifest;
  std::int64_t moved = 0;
  {
    // The engine lives in its own block and is gone before another process takes the library.
    DedupEngine e(run.opt);
    const DedupMetrics m = e.run();
    ASSERT_EQ(m.errors, 0);
    ASSERT_EQ(m.exact_dups_count, 3);
    manifest = m.manifest_path;
    // Counts files only, as restored_files does. The removed folders are not part of it: for this
    // tree 3 + 1 + 2 = 6 files.
    moved = m.exact_dups_count + m.variants_count + m.temp_junk_count;
  }
  // Reads the disk anew at each call, so that the state before and after the refused rollback can
  // be compared.
  const auto tree_state = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      out[e.path().string()] = e.is_regular_file() ? sha_of(test::read_file(e.path())) : "folder";
    }
    return out;
  };
  std::vector<std::string> logs;
  const auto log = [&](const std::string& line) { logs.push_back(line); };
  {
    // The block ends the holder's life, which frees the library for the second rollback below.
    test::LibraryHolder other(t.fotos.string());
    ASSERT_TRUE(other.held());
    const std::map<std::string, std::string> before = tree_state();
    // The refusal counts as one error for the whole rollback, not one per file, and the manifest
    // stays in place for the next attempt.
    const DedupRollbackStats stats = DedupEngine::rollback_manifest(manifest, log, {}, run.restore());
    EXPECT_EQ(stats.errors, 1);
    EXPECT_EQ(stats.restored_files, 0);
    EXPECT_EQ(tree_state(), before);
  }
  ASSERT_FALSE(logs.empty());
  // Searching backwards from position 0 can match only at the start, so this asks whether the very
  // first log line is the refusal.
  EXPECT_EQ(logs[0].rfind("\u26D4 Another run is filing into the library '" + t.fotos.string() + "' right now", 0), 0u)
      << logs[0];

  const DedupRollbackStats stats = DedupEngine::rollback_manifest(manifest, log, {}, run.restore());
  EXPECT_EQ(stats.errors, 0);
  // Every moved file is back, temporary files and the variant included, not just the exact copies.
  EXPECT_EQ(stats.restored_files, moved);
  EXPECT_FALSE(fs::exists(t.fotos / "Kestrix History" / LIBRARY_LOCK_FILE_NAME)) << "the lock went with the rollback";
}

}  // namespace
}  // namespace kestrix::dedup
