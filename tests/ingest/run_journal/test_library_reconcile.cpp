// The journals read back before a run: the larger of a manifest's two copies (the history
// folder's mirror lagging the log folder's primary), the run's own manifests joining their
// copies, the renames a killed restructuring journalled folded into the rows, the rows of
// journalled files without one, and the last step of an interrupted move.

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kestrix/ingest/run_journal/library_reconcile.hpp"
#include "kestrix/ingest/run_journal/manifest_copies.hpp"
#include "kestrix/ingest/run_journal/run_manifest.hpp"
#include "kestrix/catalog/sqlite_catalog_engine.hpp"
#include "kestrix/io_atomic/crypto/digest.hpp"
#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/files/output_dirs.hpp"
#include "kestrix/io_atomic/files/replaced_bytes.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::run_journal {
namespace {

namespace fs = std::filesystem;

std::string line(const fs::path& from, const fs::path& to, const std::string& action) {
  return manifest_entry_line(1700000000.0, from.string(), to.string(), action);
}

// This computer's record of the batch whose journal is `manifest` in the log folder: its lines
// there are this computer's.
void record_batch(const fs::path& manifest, const fs::path& source) {
  write_source_record(source_record_path(manifest.string()), manifest.filename().string(),
                      describe_source_folders({source.string()}));
}

std::string sha256_hex(const std::string& bytes) {
  crypto::Digest digest(crypto::DigestKind::Sha256);
  digest.update(bytes.data(), bytes.size());
  return digest.hex();
}

// The final_dst of every row, by file_path.
std::map<std::string, std::string> rows(const std::string& db) {
  std::map<std::string, std::string> out;
  SQLite::Database conn(db, SQLite::OPEN_READONLY);
  SQLite::Statement q(conn, "SELECT file_path, final_dst FROM catalog");
  while (q.executeStep()) out[q.getColumn(0).getString()] = q.getColumn(1).getString();
  return out;
}

TEST(ManifestCopies, TheLargerOfTwoSameNamedCopiesIsReadWhicheverFolderHoldsIt) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst", logs = tmp / "logs";
  const fs::path history = get_history_dir(dst.string());
  fs::create_directories(history);
  fs::create_directories(logs);
  const std::string a = line(tmp / "s" / "a.jpg", dst / "Kestrix P" / "a.jpg", "moved_atomic");
  const std::string b = line(tmp / "s" / "b.jpg", dst / "Kestrix P" / "b.jpg", "moved_atomic");
  // Batch 1: the mirror lags its primary by a line. Batch 2: the primary lost its last line
  // (a full log volume), the mirror has it. Batch 3: only in the history folder.
  test::write_file(logs / "manifest_1.jsonl", a + b);
  test::write_file(history / "manifest_1.jsonl", a);
  test::write_file(logs / "manifest_2.jsonl", a);
  test::write_file(history / "manifest_2.jsonl", a + b);
  test::write_file(history / "manifest_3.jsonl", b);
  test::write_file(logs / "notes.txt", a + b + a);

  const std::vector<ManifestCopies> copies = gather_manifest_copies({history.string(), logs.string()});
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].name, "manifest_1.jsonl");
  EXPECT_EQ(copies[0].read_path(), (logs / "manifest_1.jsonl").string());
  EXPECT_EQ(copies[1].read_path(), (history / "manifest_2.jsonl").string());
  EXPECT_EQ(copies[2].paths.size(), 1u);

  const std::vector<std::string> read = library_manifests(dst.string(), {logs.string()}, {});
  EXPECT_EQ(read, (std::vector<std::string>{(logs / "manifest_1.jsonl").string(),
                                            (history / "manifest_2.jsonl").string(),
                                            (history / "manifest_3.jsonl").string()}));
  // A run's own manifest joins the copies of its name; one of another name comes last.
  test::write_file(tmp / "manifest_3.jsonl", b + a);
  test::write_file(tmp / "own.jsonl", a);
  const std::vector<std::string> with_own =
      library_manifests(dst.string(), {logs.string()}, {(tmp / "manifest_3.jsonl").string(), (tmp / "own.jsonl").string()});
  ASSERT_EQ(with_own.size(), 4u);
  EXPECT_EQ(with_own[2], (tmp / "manifest_3.jsonl").string());
  EXPECT_EQ(with_own[3], (tmp / "own.jsonl").string());
  // Equal sizes: the first folder's copy.
  EXPECT_EQ(largest_copy({(history / "manifest_3.jsonl").string(), (logs / "manifest_2.jsonl").string()}), 0u);
  EXPECT_EQ(largest_copy({(tmp / "gone.jsonl").string(), (logs / "manifest_2.jsonl").string()}), 1u);
}

TEST(LibraryReconcile, AFileJournalledOnlyInTheLaggingPrimaryGetsItsRowAndItsCollectedSourceGoes) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst", logs = tmp / "logs", coll = dst / "Kestrix Photos";
  fs::create_directories(get_history_dir(dst.string()));
  fs::create_directories(logs);
  fs::create_directories(coll / "2020");
  fs::create_directories(tmp / "src");
  // Two photos moved into the library; the second's line reached only the primary, and its
  // source is still in place (killed before the removal), and collected again.
  const fs::path s1 = tmp / "src" / "a.jpg", s2 = tmp / "src" / "b.jpg";
  const fs::path d1 = coll / "2020" / "photo_1.jpg", d2 = coll / "2020" / "photo_2.jpg";
  test::write_file(d1, "first photo");
  test::write_file(d2, "second photo");
  test::write_file(s2, "second photo");
  const std::string l1 = line(s1, d1, "moved_atomic"), l2 = line(s2, d2, "moved_atomic");
  test::write_file(logs / "manifest_1.jsonl", l1 + l2);
  record_batch(logs / "manifest_1.jsonl", tmp / "src");
  test::write_file(fs::path(get_history_dir(dst.string())) / "manifest_1.jsonl", l1);

  const std::string db = (tmp / "catalog.db").string();
  SQLiteCatalogEngine catalog(db);
  ReconcileProfile profile;
  profile.has_row = [](const std::string& ext) { return ext == ".jpg"; };
  profile.write_row = [&](const FiledLine& l) {
    EXPECT_EQ(l.sha256, calc_sha256(l.w_dst));
    catalog.register_processed(l.src, l.size, l.sha256, "", ".jpg", "2020-01-01", "General", l.dst, "COMPLETED");
    return true;
  };
  AlreadyProcessedMap done;
  std::vector<std::string> logged;
  const ReconcileOutcome outcome = prepare_library_for_ingest(
      library_journal(&catalog, dst.string(), coll.string(), {{logs.string()}, {}}, {s2.string()}, false, false), profile,
      {s2.string()}, false, done, [&](const std::string& text) { logged.push_back(text); });
  EXPECT_EQ(outcome.catalogued, 2);
  EXPECT_EQ(outcome.finished_moves, 1);
  EXPECT_FALSE(fs::exists(s2));
  EXPECT_TRUE(fs::exists(d2));
  catalog.close();
  EXPECT_EQ(rows(db), (std::map<std::string, std::string>{{s1.string(), d1.string()}, {s2.string(), d2.string()}}));
  EXPECT_EQ(done.count(source_key(s2.string())), 1u);
}

// A copying run killed between its line and its row: the line is this computer's own (in the log
// folder's copy of its batch) and the library file holds its source's very bytes, yet a copying
// run removes no source, whatever its journal says; the copy gets its row and counts as done.
TEST(LibraryReconcile, ACopyingRunKeepsTheSourceOfItsOwnInterruptedMove) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst", logs = tmp / "logs", coll = dst / "Kestrix Photos";
  fs::create_directories(get_history_dir(dst.string()));
  fs::create_directories(logs);
  fs::create_directories(coll / "2020");
  const fs::path src = tmp / "src" / "b.jpg", copy = coll / "2020" / "photo_2.jpg";
  fs::create_directories(src.parent_path());
  test::write_file(src, "second photo");
  test::write_file(copy, "second photo");
  // A move line of this computer's, naming the bytes it put in place.
  const std::string l = manifest_entry_line(1700000000.0, src.string(), copy.string(), "moved_atomic",
                                            static_cast<std::int64_t>(fs::file_size(copy)), calc_sha256(copy.string()));
  test::write_file(logs / "manifest_1.jsonl", l);
  record_batch(logs / "manifest_1.jsonl", tmp / "src");
  test::write_file(fs::path(get_history_dir(dst.string())) / "manifest_1.jsonl", l);

  for (const bool copy_only : {true, false}) {
    SCOPED_TRACE(copy_only ? "a copying run" : "a moving run");
    const std::string db = (tmp / (copy_only ? "copy.db" : "move.db")).string();
    SQLiteCatalogEngine catalog(db);
    ReconcileProfile profile;
    profile.has_row = [](const std::string& ext) { return ext == ".jpg"; };
    profile.write_row = [&](const FiledLine& f) {
      catalog.register_processed(f.src, f.size, f.sha256, "", ".jpg", "2020-01-01", "General", f.dst, "COMPLETED");
      return true;
    };
    AlreadyProcessedMap done;
    const LibraryJournal journal =
        library_journal(&catalog, dst.string(), coll.string(), {{logs.string()}, {}}, {src.string()}, false, copy_only);
    EXPECT_EQ(journal.removes_sources, !copy_only);
    const ReconcileOutcome outcome = prepare_library_for_ingest(journal, profile, {src.string()}, false, done);
    catalog.close();
    EXPECT_EQ(outcome.catalogued, 1);
    EXPECT_EQ(rows(db), (std::map<std::string, std::string>{{src.string(), copy.string()}}));
    EXPECT_EQ(done.count(source_key(src.string())), 1u);
    EXPECT_TRUE(fs::exists(copy));
    if (copy_only) {
      EXPECT_EQ(outcome.finished_moves, 0);
      ASSERT_TRUE(fs::exists(src)) << "a copying run removed a source";
      EXPECT_EQ(test::read_file(src), "second photo");
    } else {
      EXPECT_EQ(outcome.finished_moves, 1);
      EXPECT_FALSE(fs::exists(src));
    }
  }
}

// A song's tag write, journalled by this computer after the line that filed it, leaves the file
// holding the edited bytes that the tag line names, not the filing line's: killed before its row
// was written, the song gets its row from the tag line's bytes (moving and copying runs alike),
// the copy that still stands at its source counts as done, and a tag line whose record does not
// start from the filed bytes, or whose bytes the file does not hold, vouches for nothing.
TEST(LibraryReconcile, ATagWrittenSongGetsItsRowFromTheTagLinesEditedBytes) {
  struct Case {
    const char* name;
    bool copy_only;
    bool tag_over_other_bytes;  // the record's original is not what the filing line placed
    bool file_edited_again;     // the file holds neither the filed nor the edited bytes
    bool gets_row;
  };
  const Case cases[] = {
      {"a moving run", false, false, false, true},
      {"a copying run", true, false, false, true},
      {"a tag line over other bytes", true, true, false, false},
      {"a file changed after the tag write", true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path dst = tmp / "dst", logs = tmp / "logs", coll = dst / "Kestrix Media";
    fs::create_directories(get_history_dir(dst.string()));
    fs::create_directories(logs);
    const fs::path src = tmp / "src" / "Artist" / "Album" / "01 - untagged.mp3";
    const fs::path song = coll / "Music" / "Artist" / "Album" / "01 - untagged.mp3";
    const std::string original = "ID3 original song bytes", edited = "ID3 tagged song bytes!";
    fs::create_directories(src.parent_path());
    fs::create_directories(song.parent_path());
    test::write_file(song, c.file_edited_again ? std::string("changed by someone else") : edited);
    if (c.copy_only) test::write_file(src, original);
    ReplacedBytes record;
    record.original_size = c.tag_over_other_bytes ? 3 : original.size();
    record.original_sha256 = c.tag_over_other_bytes ? std::string(64, 'c') : sha256_hex(original);
    record.edited_size = edited.size();
    record.edited_sha256 = sha256_hex(edited);
    record.head = 0;
    record.tail = 0;
    record.middle = c.tag_over_other_bytes ? std::string("abc") : original;
    const std::string filed =
        manifest_entry_line(1700000000.0, src.string(), song.string(), c.copy_only ? "copied" : "moved_atomic",
                            static_cast<std::int64_t>(original.size()), sha256_hex(original));
    const std::string tagged = manifest_entry_line(1700000001.0, song.string(), song.string(), TAG_WRITE_ACTION,
                                                   static_cast<std::int64_t>(edited.size()), sha256_hex(edited),
                                                   REPLACED_BYTES_KEY, replaced_bytes_json(record));
    test::write_file(logs / "manifest_1.jsonl", filed + tagged);
    record_batch(logs / "manifest_1.jsonl", tmp / "src");
    test::write_file(fs::path(get_history_dir(dst.string())) / "manifest_1.jsonl", filed + tagged);

    const std::string db = (tmp / "catalog.db").string();
    SQLiteCatalogEngine catalog(db);
    ReconcileProfile profile;
    profile.has_row = [](const std::string& ext) { return ext == ".mp3"; };
    std::vector<FiledLine> written;
    profile.write_row = [&](const FiledLine& f) {
      written.push_back(f);
      catalog.register_processed(f.src, f.size, f.sha256, "", ".mp3", "2000-01-01", "Artist", f.dst, "COMPLETED");
      return true;
    };
    AlreadyProcessedMap done;
    const std::vector<std::string> collected = c.copy_only ? std::vector<std::string>{src.string()}
                                                           : std::vector<std::string>{};
    prepare_library_for_ingest(
        library_journal(&catalog, dst.string(), coll.string(), {{logs.string()}, {}}, collected, false, c.copy_only),
        profile, collected, false, done);
    catalog.close();
    if (c.gets_row) {
      ASSERT_EQ(written.size(), 1u);
      EXPECT_EQ(written[0].sha256, sha256_hex(edited));
      EXPECT_EQ(written[0].size, static_cast<std::int64_t>(edited.size()));
      EXPECT_EQ(rows(db), (std::map<std::string, std::string>{{src.string(), song.string()}}));
      EXPECT_EQ(done.count(source_key(src.string())), 1u) << "the song would be filed a second time";
    } else {
      EXPECT_TRUE(written.empty());
    }
    if (c.copy_only) {
      EXPECT_EQ(test::read_file(src), original);
    }
    EXPECT_TRUE(fs::exists(song));
  }
}

TEST(LibraryReconcile, AKeptCopyOfAChangedSourceGetsItsRowFromTheRunsOwnLinesAndItsSourceStays) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst", coll = dst / "Kestrix Media";
  fs::create_directories(coll / "Artist");
  fs::create_directories(tmp / "src");
  const fs::path src = tmp / "src" / "song.mp3", copy = coll / "Artist" / "Song.mp3";
  test::write_file(copy, "the bytes that were read");
  test::write_file(src, "the bytes that were read");
  const fs::path own = tmp / "manifest_own.jsonl";
  test::write_file(own, line(src, copy, "copied_source_locked"));
  record_batch(own, tmp / "src");
  // Another batch in the history folder is not read at the run's end.
  fs::create_directories(get_history_dir(dst.string()));
  test::write_file(fs::path(get_history_dir(dst.string())) / "manifest_0.jsonl",
                   line(tmp / "src" / "other.mp3", coll / "Artist" / "Other.mp3", "moved_atomic"));
  test::write_file(coll / "Artist" / "Other.mp3", "other");

  const std::string db = (tmp / "catalog.db").string();
  SQLiteCatalogEngine catalog(db);
  ReconcileProfile profile;
  profile.has_row = [](const std::string& ext) { return ext == ".mp3"; };
  profile.write_row = [&](const FiledLine& l) {
    catalog.register_processed(l.src, l.size, l.sha256, "", ".mp3", "2000-01-01", "Artist", l.dst, "COMPLETED");
    return true;
  };
  AlreadyProcessedMap done;
  const ReconcileOutcome outcome = catalogue_own_lines(
      library_journal(&catalog, dst.string(), coll.string(), {{}, {own.string()}}, {src.string()}, false, false), profile,
      false, done);
  EXPECT_EQ(outcome.catalogued, 1);
  EXPECT_EQ(outcome.finished_moves, 0);
  EXPECT_TRUE(fs::exists(src));
  catalog.close();
  EXPECT_EQ(rows(db), (std::map<std::string, std::string>{{src.string(), copy.string()}}));
}

// A library file moved into a set-aside folder that takes library files (an edition a better
// one replaced), killed before its removal and its rows: finished only for a line this
// installation journalled and a copy that holds the library file's bytes.
TEST(LibraryReconcile, AnInterruptedMoveOutOfTheLibraryIsFinishedOnlyForOwnLinesAndTheSameBytes) {
  struct Case {
    const char* name;
    bool primary_in_log_folder;  // else the line lies in the history folder only
    bool same_bytes;
    bool finished;
  };
  const Case cases[] = {
      {"own line, same bytes", true, true, true},
      {"a line only the library drive holds", false, true, false},
      {"a copy of other bytes", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path dst = tmp / "dst", logs = tmp / "logs", coll = dst / "Kestrix Media";
    const fs::path aside = dst / "Kestrix Quarantine" / "Music_Album_Duplicates";
    fs::create_directories(get_history_dir(dst.string()));
    fs::create_directories(logs);
    fs::create_directories(coll / "Artist");
    fs::create_directories(aside / "Album");
    const fs::path lib = coll / "Artist" / "Song.mp3", copy = aside / "Album" / "Song.mp3";
    test::write_file(lib, "the first edition");
    test::write_file(copy, c.same_bytes ? "the first edition" : "another edition");
    // The batch that filed the song (its row names it), then the move out of the library.
    const std::string l = line(tmp / "src" / "song.mp3", lib, "moved_atomic") + line(lib, copy, "moved_atomic");
    if (c.primary_in_log_folder) {
      test::write_file(logs / "manifest_1.jsonl", l);
      record_batch(logs / "manifest_1.jsonl", tmp / "src");
    }
    test::write_file(fs::path(get_history_dir(dst.string())) / "manifest_1.jsonl", l);

    const std::string db = (tmp / "catalog.db").string();
    SQLiteCatalogEngine catalog(db);
    catalog.register_processed((tmp / "src" / "song.mp3").string(), 17, "h", "", ".mp3", "2000-01-01", "Artist",
                               lib.string(), "COMPLETED");
    catalog.flush_pending();
    ReconcileProfile profile;
    profile.has_row = [](const std::string& ext) { return ext == ".mp3"; };
    profile.set_aside_roots = {{aside.string(), "ALBUM_DUPLICATE", true}};
    profile.write_row = [&](const FiledLine& f) {
      EXPECT_TRUE(f.from_library);
      catalog.delete_by_final_dsts({f.src});
      catalog.register_processed(f.src, f.size, "", "", "album_dup", "2000-01-01", "Album", f.dst, "DUPLICATE");
      return true;
    };
    AlreadyProcessedMap done;
    const ReconcileOutcome outcome = prepare_library_for_ingest(
        library_journal(&catalog, dst.string(), coll.string(), {{logs.string()}, {}}, {}, false, true), profile, {}, false,
        done);
    EXPECT_EQ(outcome.finished_moves, c.finished ? 1 : 0);
    EXPECT_EQ(fs::exists(lib), !c.finished);
    EXPECT_TRUE(fs::exists(copy));
    catalog.close();
    const std::map<std::string, std::string> expected =
        c.finished ? std::map<std::string, std::string>{{lib.string(), copy.string()}}
                   : std::map<std::string, std::string>{{(tmp / "src" / "song.mp3").string(), lib.string()}};
    EXPECT_EQ(rows(db), expected);
  }
}

TEST(LibraryReconcile, ASourceThatIsNotTheJournalledBytesStays) {
  test::TempDir tmp;
  const fs::path a = tmp / "a.jpg", b = tmp / "b.jpg";
  test::write_file(a, "one");
  test::write_file(b, "two");
  EXPECT_EQ(finish_interrupted_move(tmp.str(), a.string(), b.string()), MoveFinish::not_applicable);
  EXPECT_TRUE(fs::exists(a));
  fs::create_hard_link(b, tmp / "c.jpg");
  EXPECT_EQ(finish_interrupted_move(tmp.str(), (tmp / "c.jpg").string(), b.string()), MoveFinish::not_applicable);
  EXPECT_TRUE(fs::exists(tmp / "c.jpg"));
  EXPECT_EQ(finish_interrupted_move(tmp.str(), (tmp / "gone.jpg").string(), b.string()), MoveFinish::not_applicable);
}

// A move is finished only onto a file of the library: one holding the source's bytes outside it,
// or reached through a link, removes no source; one inside it does.
TEST(LibraryReconcile, AnInterruptedMoveIsFinishedOnlyOntoALibraryFile) {
  test::TempDir tmp;
  const fs::path lib = tmp / "lib", elsewhere = tmp / "elsewhere";
  fs::create_directories(lib / "2020");
  fs::create_directories(elsewhere);
  test::write_file(elsewhere / "stolen.jpg", "photo");
  fs::create_symlink(elsewhere / "stolen.jpg", lib / "2020" / "link.jpg");
  fs::create_directory_symlink(elsewhere, lib / "2021");
  test::write_file(lib / "2020" / "P_0001.jpg", "photo");
  const fs::path source = tmp / "src" / "IMG_0001.JPG";
  fs::create_directories(source.parent_path());
  test::write_file(source, "photo");
  for (const fs::path& committed : {elsewhere / "stolen.jpg", lib / "2020" / "link.jpg", lib / "2021" / "stolen.jpg",
                                    lib / ".." / "elsewhere" / "stolen.jpg"}) {
    SCOPED_TRACE(committed.string());
    EXPECT_EQ(finish_interrupted_move(lib.string(), source.string(), committed.string()), MoveFinish::not_applicable);
    EXPECT_TRUE(fs::exists(source));
  }
  EXPECT_EQ(finish_interrupted_move(lib.string(), source.string(), (lib / "2020" / "P_0001.jpg").string()),
            MoveFinish::removed);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(test::read_file(lib / "2020" / "P_0001.jpg"), "photo");
}

TEST(FoldJournalledMoves, RowsFollowTheRenamesTheirFilesTook) {
  test::TempDir tmp;
  const fs::path coll = tmp / "Kestrix Photos", logs = tmp / "logs";
  for (const char* d : {"old", "new", "newer"}) fs::create_directories(coll / d);
  fs::create_directories(logs);
  const std::string db = (tmp / "catalog.db").string();
  {
    SQLiteCatalogEngine catalog(db);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      catalog.register_processed(std::string("/src/") + name + ".jpg", 1, std::string("sha") + name, "", ".jpg",
                                 "2020-01-01", "General", (coll / "old" / (std::string(name) + ".jpg")).string(),
                                 "COMPLETED");
    }
    catalog.close();
  }
  auto rename = [&](const std::string& from, const std::string& to) {
    test::write_file(coll / to, "x");
    return line(coll / from, coll / to, "MOVE");
  };
  // a: moved once. b: moved twice, by two runs. c: its line was written, the rename never made
  // (the file is still at its old path). d: the name it asked for was taken, it took "_r2".
  // e: its new path is a file another row names.
  test::write_file(coll / "old" / "c.jpg", "c");
  test::write_file(coll / "new" / "d.jpg", "someone else's");
  const std::string run1 = rename("old/a.jpg", "new/a.jpg") + line(coll / "old" / "b.jpg", coll / "new" / "b.jpg", "MOVE") +
                           line(coll / "old" / "c.jpg", coll / "new" / "c.jpg", "MOVE") +
                           line(coll / "old" / "d.jpg", coll / "new" / "d.jpg", "MOVE") +
                           rename("old/d.jpg", "new/d_r2.jpg") + line(coll / "old" / "e.jpg", coll / "old" / "c.jpg", "MOVE");
  const std::string run2 = rename("new/b.jpg", "newer/b.jpg");
  // Two restructurings of this computer: their journals in the log folder, with their records.
  test::write_file(logs / "manifest_1.jsonl", run1);
  test::write_file(logs / "manifest_2.jsonl", run2);
  record_batch(logs / "manifest_1.jsonl", coll);
  record_batch(logs / "manifest_2.jsonl", coll);
  SQLiteCatalogEngine catalog(db);
  EXPECT_EQ(fold_journalled_moves(catalog, tmp.path().string(), {{logs.string()}, {}}, coll.string()), 3);
  catalog.close();
  const std::map<std::string, std::string> now = rows(db);
  EXPECT_EQ(now.at("/src/a.jpg"), (coll / "new" / "a.jpg").string());
  EXPECT_EQ(now.at("/src/b.jpg"), (coll / "newer" / "b.jpg").string());
  EXPECT_EQ(now.at("/src/c.jpg"), (coll / "old" / "c.jpg").string());
  EXPECT_EQ(now.at("/src/d.jpg"), (coll / "new" / "d_r2.jpg").string());
  EXPECT_EQ(now.at("/src/e.jpg"), (coll / "old" / "e.jpg").string());
}

// The library drive can be written by anyone: a rename line that this computer did not write, or
// one whose destination does not hold the bytes the line names, re-points no row, whatever copy
// of a manifest holds it; this computer's lines beside them are still folded.
TEST(FoldJournalledMoves, ARenameLineThisComputerDidNotWriteOrWhoseBytesDifferRePointsNoRow) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst", coll = dst / "Kestrix Photos", logs = tmp / "logs";
  const fs::path history = get_history_dir(dst.string());
  for (const fs::path& d : {coll / "old", coll / "new", history, logs}) fs::create_directories(d);
  struct Row {
    const char* name;
    const char* how;       // how its rename line came to be
    bool folded;           // the row takes the line's destination
  };
  const Row cases[] = {
      {"genuine", "this computer's line, in the log folder's copy and the history folder's", true},
      {"genuine_bytes", "this computer's move naming the bytes its destination holds", true},
      {"appended", "appended to the history folder's copy of this computer's manifest", false},
      {"planted", "in a manifest made up in the history folder", false},
      {"other_bytes", "this computer's move naming bytes its destination no longer holds", false},
      {"stripped", "in a manifest of the log folder whose record is gone", false},
  };
  const std::string db = (tmp / "catalog.db").string();
  std::string genuine, appended, planted, stripped;
  {
    SQLiteCatalogEngine catalog(db);
    for (const Row& r : cases) {
      const std::string name = r.name;
      const fs::path from = coll / "old" / (name + ".jpg"), to = coll / "new" / (name + ".jpg");
      test::write_file(to, "the file at the new name of " + name);
      catalog.register_processed("/src/" + name + ".jpg", 1, "sha" + name, "", ".jpg", "2020-01-01", "General",
                                 from.string(), "COMPLETED");
      if (name == "genuine") genuine += line(from, to, "MOVE");
      if (name == "genuine_bytes" || name == "other_bytes") {
        const std::string held = calc_sha256(to.string());
        genuine += manifest_entry_line(1700000000.0, from.string(), to.string(), "moved_atomic",
                                       static_cast<std::int64_t>(fs::file_size(to)), held);
        if (name == "other_bytes") test::write_file(to, "other bytes under the new name of " + name);
      }
      if (name == "appended") appended += line(from, to, "MOVE");
      if (name == "planted") planted += line(from, to, "MOVE");
      if (name == "stripped") stripped += line(from, to, "MOVE");
    }
    catalog.close();
  }
  test::write_file(logs / "manifest_1.jsonl", genuine);
  record_batch(logs / "manifest_1.jsonl", coll);
  test::write_file(history / "manifest_1.jsonl", genuine + appended);
  test::write_file(history / "manifest_2.jsonl", planted);
  test::write_file(logs / "manifest_3.jsonl", stripped);
  test::write_file(history / "manifest_3.jsonl", stripped);

  SQLiteCatalogEngine catalog(db);
  EXPECT_EQ(fold_journalled_moves(catalog, dst.string(), {{logs.string()}, {}}, coll.string()), 2);
  catalog.close();
  const std::map<std::string, std::string> now = rows(db);
  for (const Row& r : cases) {
    SCOPED_TRACE(std::string(r.name) + ": " + r.how);
    const std::string name = r.name;
    EXPECT_EQ(now.at("/src/" + name + ".jpg"), (coll / (r.folded ? "new" : "old") / (name + ".jpg")).string());
  }
}

TEST(LibraryReconcile, AnIngestFoldsARestructuringsJournalledRenamesAndCountsTheirFilesAsCommitted) {
  test::TempDir tmp;
  const fs::path dst = tmp / "dst", coll = dst / "Kestrix Photos";
  fs::create_directories(coll / "2020" / "Paris");
  const fs::path history = get_history_dir(dst.string());
  fs::create_directories(history);
  const fs::path before = coll / "2020" / "a.jpg", after = coll / "2020" / "Paris" / "a.jpg";
  test::write_file(after, "a");
  // The restructuring's journal in the log folder, with its record, and its copy in the history
  // folder; a rename line planted in another manifest there moves no row.
  const fs::path logs = tmp / "logs";
  fs::create_directories(logs);
  test::write_file(logs / "manifest_1.jsonl", line(before, after, "MOVE"));
  record_batch(logs / "manifest_1.jsonl", coll);
  test::write_file(history / "manifest_1.jsonl", line(before, after, "MOVE"));
  const fs::path planted_before = coll / "2020" / "b.jpg", planted_after = coll / "2020" / "Paris" / "other.jpg";
  test::write_file(planted_after, "someone else's file");
  test::write_file(history / "manifest_2.jsonl", line(planted_before, planted_after, "MOVE"));
  const std::string db = (tmp / "catalog.db").string();
  SQLiteCatalogEngine catalog(db);
  catalog.register_processed("/src/a.jpg", 1, "sha", "", ".jpg", "2020-01-01", "Paris", before.string(), "COMPLETED");
  catalog.register_processed("/src/b.jpg", 1, "shb", "", ".jpg", "2020-01-01", "Paris", planted_before.string(),
                             "COMPLETED");
  catalog.flush_pending();
  ReconcileProfile profile;
  profile.has_row = [](const std::string&) { return true; };
  profile.write_row = [](const FiledLine&) { return false; };
  AlreadyProcessedMap done;  // made from the catalog before: the file was not where its row said
  const ReconcileOutcome outcome = reconcile_library_journal(
      library_journal(&catalog, dst.string(), coll.string(), {{logs.string()}, {}}, {}, false, false), profile, done);
  EXPECT_EQ(outcome.rows_moved, 1);
  EXPECT_EQ(done.at(source_key("/src/a.jpg")), after.string());
  catalog.close();
  EXPECT_EQ(rows(db), (std::map<std::string, std::string>{{"/src/a.jpg", after.string()},
                                                          {"/src/b.jpg", planted_before.string()}}));
}

}  // namespace
}  // namespace kestrix::run_journal
