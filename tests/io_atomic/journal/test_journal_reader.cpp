// The one reader of a journal for the steps that act on its lines: only lines this computer wrote
// (in the private copy, or proven), each once, and only while the batch's record exists; and the
// check that a file still holds the bytes its line journalled.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "kestrix/io_atomic/files/hashes.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/journal/journal_line_proof.hpp"
#include "kestrix/io_atomic/journal/journal_reader.hpp"
#include "kestrix/io_atomic/journal/revert_bounds.hpp"
#include "support/temp_dir.hpp"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

constexpr const char* NAME = "manifest_20240102_030405.jsonl";

std::string line(const std::string& src, const std::string& dst, const std::string& extra = {}) {
  return "{\"timestamp\": 1700000000.0, \"original_src\": \"" + src + "\", \"final_dst\": \"" + dst +
         "\", \"action\": \"moved_atomic\"" + extra + "}";
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A private log folder with its key, a batch journal in it and a copy of it on the "library".
struct Batch {
  test::TempDir tmp;
  fs::path logs = tmp / "logs";
  fs::path lib = tmp / "lib";
  fs::path private_copy = logs / NAME;
  fs::path library_copy = lib / NAME;
  std::shared_ptr<const JournalKey> key;

  Batch() {
    fs::create_directories(lib);
    std::string why;
    key = JournalKey::read_or_create(logs.string(), &why);
    EXPECT_NE(key, nullptr) << why;
  }
  std::string prove(const std::string& l) const { return prove_journal_lines(l + "\r\n", NAME, *key); }
  void record() const { write_source_record(source_record_path(private_copy.string()), NAME, {}); }
};

std::vector<std::string> texts(const TrustedJournal& j) {
  std::vector<std::string> out;
  for (const JournalLine& l : j.lines) out.push_back(l.entry.at("final_dst").get<std::string>());
  return out;
}

TEST(JournalReader, OnlyThisComputersLinesEachOnceWhileTheRecordExists) {
  const std::string a = line("/src/a", "/lib/a");
  const std::string b = line("/src/b", "/lib/b");
  const std::string planted = line("/src/x", "/home/u/.ssh/authorized_keys");
  struct Case {
    const char* name;
    bool record;
    std::string private_text;  // "" for no private copy
    std::string library_text;
    bool read_private;  // the reader is given the private copy itself
    JournalTrust state;
    std::vector<std::string> dsts;
    std::size_t foreign;
  };
  // Each case has its own batch (its own key), so its lines are proven in the loop.
  for (int k = 0; k < 9; ++k) {
    Batch batch;
    const std::string pa = batch.prove(a);
    const std::string pb = batch.prove(b);
    Case c;
    switch (k) {
      case 0: c = {"private copy read itself", true, pa + pb, "", true, JournalTrust::ours, {"/lib/a", "/lib/b"}, 0}; break;
      case 1: c = {"library copy, a planted line", true, pa + pb, pa + pb + planted + "\r\n", false, JournalTrust::ours,
                   {"/lib/a", "/lib/b"}, 1}; break;
      case 2: c = {"library copy alone, proven lines", true, "", pa + pb, false, JournalTrust::ours,
                   {"/lib/a", "/lib/b"}, 0}; break;
      case 3: c = {"a proven line duplicated, no private copy", true, "", pa + pa + pb, false, JournalTrust::ours,
                   {"/lib/a", "/lib/b"}, 1}; break;
      case 4: c = {"a proven line duplicated beside the private copy", true, pa + pb, pa + pb + pa, false,
                   JournalTrust::ours, {"/lib/a", "/lib/b"}, 1}; break;
      case 5: c = {"older lines without proof in the private copy", true, a + "\r\n" + b + "\r\n",
                   a + "\r\n" + b + "\r\n" + planted + "\r\n", false, JournalTrust::ours, {"/lib/a", "/lib/b"}, 1};
        break;
      case 6: c = {"no record: proven lines refused whole", false, pa + pb, pa + pb, false, JournalTrust::refused, {}, 2};
        break;
      case 7: c = {"made up on the library drive", false, "", planted + "\r\n", false, JournalTrust::refused, {}, 1};
        break;
      case 8: c = {"stripped: record gone, proofs taken out", false, "", a + "\r\n" + b + "\r\n", false,
                   JournalTrust::refused, {}, 2}; break;
    }
    SCOPED_TRACE(c.name);
    if (c.record) batch.record();
    if (!c.private_text.empty()) write(batch.private_copy, c.private_text);
    write(batch.library_copy, c.library_text.empty() ? c.private_text : c.library_text);
    const TrustedJournal j = read_trusted_journal(
        batch.private_copy.string(), c.read_private ? batch.private_copy.string() : batch.library_copy.string());
    EXPECT_EQ(j.state, c.state) << j.reason;
    EXPECT_EQ(texts(j), c.dsts);
    EXPECT_EQ(j.foreign_lines, c.foreign);
    if (c.state == JournalTrust::refused) {
      EXPECT_EQ(j.reason, NOT_OURS_REASON);
    }
    if (c.state == JournalTrust::ours) {
      EXPECT_EQ(j.record.state, SourceRecord::State::ok);
    }
  }
}

TEST(JournalReader, ALineProvenUnderAnotherKeyOrJournalIsNotOurs) {
  Batch batch;
  Batch other;
  batch.record();
  const std::string a = line("/src/a", "/lib/a");
  const std::string b = line("/src/b", "/lib/b");
  // b proven for another journal name of the same key, and under another computer's key.
  write(batch.library_copy, batch.prove(a) + prove_journal_lines(b + "\r\n", "manifest_other.jsonl", *batch.key) +
                                other.prove(b));
  const TrustedJournal j = read_trusted_journal(batch.private_copy.string(), batch.library_copy.string());
  ASSERT_EQ(j.state, JournalTrust::ours);
  EXPECT_EQ(texts(j), std::vector<std::string>{"/lib/a"});
  EXPECT_EQ(j.foreign_lines, 2u);
  EXPECT_EQ(j.lines[0].index, 0u);
}

TEST(JournalReader, NoPrivateFolderOrAnUnreadableCopyActsOnNothing) {
  Batch batch;
  batch.record();
  write(batch.library_copy, batch.prove(line("/src/a", "/lib/a")));
  TrustedJournal j = read_trusted_journal("", batch.library_copy.string());
  EXPECT_EQ(j.state, JournalTrust::refused);
  EXPECT_TRUE(j.lines.empty());

  j = read_trusted_journal(batch.private_copy.string(), (batch.lib / "gone.jsonl").string());
  EXPECT_EQ(j.state, JournalTrust::unreadable);
  EXPECT_EQ(j.read_status, ManifestReadStatus::io_error);

  write(batch.library_copy, "{\"a\": \n{}\n");
  j = read_trusted_journal(batch.private_copy.string(), batch.library_copy.string());
  EXPECT_EQ(j.state, JournalTrust::unreadable);
  EXPECT_EQ(j.read_status, ManifestReadStatus::parse_error);

  // A record written for another journal is no record of this one.
  write_source_record(source_record_path(batch.private_copy.string()), "manifest_other.jsonl", {});
  write(batch.library_copy, batch.prove(line("/src/a", "/lib/a")));
  j = read_trusted_journal(batch.private_copy.string(), batch.library_copy.string());
  EXPECT_EQ(j.state, JournalTrust::refused);
  EXPECT_NE(j.reason.find("cannot be read"), std::string::npos) << j.reason;
}

TEST(JournalReader, TheBytesALineNamesAreCheckedBeforeItActs) {
  test::TempDir tmp;
  const fs::path file = tmp / "film.mkv";
  write(file, "GOOD BYTES");
  const std::string sha = calc_sha256(file.string());
  Batch batch;
  batch.record();
  const std::string named = line("/src/f", file.string(),
                                 ", \"size\": 10, \"sha256\": \"" + sha + "\"");
  write(batch.private_copy, batch.prove(named) + batch.prove(line("/src/g", "/lib/g")));
  const TrustedJournal j = read_trusted_journal(batch.private_copy.string(), batch.private_copy.string());
  ASSERT_EQ(j.lines.size(), 2u);
  ASSERT_TRUE(j.lines[0].bytes);
  EXPECT_EQ(j.lines[0].bytes->size(), 10);
  EXPECT_EQ(j.lines[0].bytes->sha256(), sha);
  EXPECT_FALSE(j.lines[1].bytes);

  std::string why;
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0], &why), BytesCheck::match) << why;
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[1]), BytesCheck::unnamed);
  write(file, "EVIL BYTES");  // same size, other bytes
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0], &why), BytesCheck::differ);
  write(file, "GOOD BYTES and more");
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0], &why), BytesCheck::differ);
  EXPECT_NE(why.find("19 bytes"), std::string::npos) << why;
  fs::remove(file);
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0]), BytesCheck::unreadable);
  write(tmp / "other", "GOOD BYTES");
  fs::create_symlink(tmp / "other", file);
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0]), BytesCheck::differ);

  // Members that are not in their stored form name nothing.
  for (const char* bad : {"\"size\": -1, \"sha256\": \"%s\"", "\"size\": \"10\", \"sha256\": \"%s\"",
                          "\"size\": 10, \"sha256\": \"%S\""}) {
    std::string text = std::string("{") + bad + "}";
    const std::string upper = [&] {
      std::string u = sha;
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return u;
    }();
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, sha);
    if (auto at = text.find("%S"); at != std::string::npos) text.replace(at, 2, upper);
    EXPECT_FALSE(named_line_bytes(json_loads(text))) << text;
  }
}

// The stored form of a proof, pinned: a fixed key, line and journal name give this member.
TEST(JournalLineProof, KnownAnswerPinsTheStoredForm) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  fs::create_directories(logs);
  fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
  std::string key_bytes;
  for (int i = 0; i < 32; ++i) key_bytes.push_back(static_cast<char>(i));
  write(logs / JOURNAL_KEY_FILE_NAME, key_bytes);
  ::chmod((logs / JOURNAL_KEY_FILE_NAME).c_str(), 0600);
  const auto key = JournalKey::read(logs.string());
  ASSERT_NE(key, nullptr);
  const std::string l = line("/src/a.jpg", "/lib/a.jpg");
  EXPECT_EQ(prove_journal_lines(l + "\r\n", NAME, *key),
            l.substr(0, l.size() - 1) +
                ", \"line_proof\": \"9f668caa725c6859b4a4391056a372b586b0fd58a4afafbb837e9484559494c6\"}\r\n");
}

// A key file changed under the same name and inode in a live process is read again: the cache
// never keeps the old key.
TEST(JournalKey, AKeyMadeAgainInALiveProcessIsTheNewOne) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  fs::create_directories(logs);
  fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path file = logs / JOURNAL_KEY_FILE_NAME;
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<char>(i));
  write(file, bytes);
  ::chmod(file.c_str(), 0600);
  const std::string l = line("/src/a.jpg", "/lib/a.jpg");
  const auto first = JournalKey::read(logs.string());
  ASSERT_NE(first, nullptr);
  const std::string before = first->proof_of(NAME, l);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  for (char& c : bytes) c = static_cast<char>(c ^ 0x5a);
  {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);  // the same inode
    out << bytes;
  }
  struct stat again {};
  ASSERT_EQ(::stat(file.c_str(), &again), 0);
  ASSERT_EQ(again.st_ino, st.st_ino);
  const auto second = JournalKey::read(logs.string());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->proof_of(NAME, l), before);
}

// Eight processes that make the key at once all end with the one committed key.
TEST(JournalKey, RacingMakersEndWithOneKey) {
  for (int round = 0; round < 100; ++round) {
    test::TempDir tmp;
    const std::string logs = (tmp / "logs").string();
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < 8; ++i) {
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        ::close(out[0]);
        char c;
        while (::read(go[0], &c, 1) > 0) {
        }  // the start: the parent closes its end
        const auto key = JournalKey::read_or_create(logs);
        const std::string proof = key ? key->proof_of(NAME, "{}") : std::string("none");
        const ssize_t put = ::write(out[1], proof.data(), proof.size());
        ::_exit(put == static_cast<ssize_t>(proof.size()) ? 0 : 1);
      }
      ::close(out[1]);
      children.emplace_back(pid, out[0]);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::vector<std::string> proofs;
    for (const auto& [pid, fd] : children) {
      std::string got;
      char buf[128];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      proofs.push_back(got);
    }
    const auto committed = JournalKey::read(logs);
    ASSERT_NE(committed, nullptr) << "round " << round;
    for (const std::string& p : proofs) EXPECT_EQ(p, committed->proof_of(NAME, "{}")) << "round " << round;
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(logs)) entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u) << "a maker left its unfinished key behind";
  }
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

constexpr uid_t OTHER_UID = 65534;  // "nobody": tests run as root, which may give files away

std::size_t lines_naming(const TrustedJournal& j, const std::string& dst) {
  std::size_t n = 0;
  for (const JournalLine& l : j.lines) n += l.entry.value("final_dst", std::string()) == dst ? 1 : 0;
  return n;
}

// A batch whose private copy holds one line, and a forgery for its library copy: lines with no
// proof, never in the private copy, one naming a file of the user's.
struct RacedBatch : Batch {
  const std::string planted = "/home/u/.ssh/authorized_keys";
  fs::path forged = lib / "forged.jsonl";
  fs::path link = lib / "link.jsonl";
  RacedBatch() {
    record();
    write(private_copy, prove(line("/src/a", "/lib/a")));
    write(forged, line("/src/x", planted) + "\r\n" + line("/src/y", planted) + "\r\n");
    fs::create_symlink(private_copy, link);
  }
  void copy_is_forged() const {
    const fs::path tmp = lib / "forged.tmp";
    fs::copy_file(forged, tmp, fs::copy_options::overwrite_existing);
    fs::rename(tmp, library_copy);
  }
  void copy_is_link() const {
    const fs::path tmp = lib / "link.tmp";
    std::error_code ec;
    fs::remove(tmp, ec);
    fs::create_symlink(private_copy, tmp);
    fs::rename(tmp, library_copy);
  }
};

// The moment after the copy was read: every later look at the copy's name finds a link to the
// private copy in the forgery's place. Nothing decided by such a look takes the forged lines.
TEST(JournalReaderRace, ALookAtTheCopysNameAfterItsReadFindsALinkAndStillNoForgedLineIsTaken) {
  RacedBatch batch;
  batch.copy_is_forged();
  const std::string copy = batch.library_copy.string();
  bool swapped = false;
  FileSystemOps ops = real_file_system_ops();
  auto swap_once = [&] {
    if (!swapped) {
      swapped = true;
      batch.copy_is_link();
    }
  };
  ops.open = [&, real = ops.open](const std::string& path, int flags, mode_t mode) {
    const int fd = real(path, flags, mode);
    if (path == copy) swap_once();
    return fd;
  };
  ops.stat = [&, real = ops.stat](const std::string& path, struct stat* st) {
    if (path == copy) swap_once();
    return real(path, st);
  };
  ops.lstat = [&, real = ops.lstat](const std::string& path, struct stat* st) {
    if (path == copy) swap_once();
    return real(path, st);
  };
  TrustedJournal j;
  {
    ScopedFileSystemOps scoped(ops);
    j = read_trusted_journal(batch.private_copy.string(), copy);
  }
  ASSERT_TRUE(swapped);
  ASSERT_EQ(j.state, JournalTrust::ours) << j.reason;
  EXPECT_EQ(lines_naming(j, batch.planted), 0u);
  EXPECT_EQ(j.foreign_lines, 2u);
}

// A thread swaps the library copy between the forgery and a link to the private copy while
// reads run: no read takes a forged line. A read of the link itself is unreadable (a copy is
// never read through a link); a read of the forgery is ours with the forged lines left out.
TEST(JournalReaderRace, ACopyToggledBetweenAForgeryAndALinkToThePrivateCopyNeverPassesAForgedLine) {
  RacedBatch batch;
  batch.copy_is_forged();
  std::atomic<bool> done{false};
  std::atomic<int> toggles{0};
  std::thread toggler([&] {
    for (int i = 0; !done.load(); ++i) {
      if (i % 2 == 0) {
        batch.copy_is_link();
      } else {
        batch.copy_is_forged();
      }
      toggles.fetch_add(1);
    }
  });
  while (toggles.load() < 2) std::this_thread::yield();  // the toggler runs
  std::size_t taken = 0, ours = 0, unreadable = 0;
  for (int i = 0; i < 3000; ++i) {
    const TrustedJournal j = read_trusted_journal(batch.private_copy.string(), batch.library_copy.string());
    taken += lines_naming(j, batch.planted);
    ours += j.state == JournalTrust::ours ? 1 : 0;
    unreadable += j.state == JournalTrust::unreadable ? 1 : 0;
  }
  done.store(true);
  toggler.join();
  EXPECT_EQ(taken, 0u) << "forged lines taken as this computer's";
  EXPECT_GT(ours + unreadable, 0u);
  // Read through its own name, the private copy is read whole as this computer's.
  const TrustedJournal own = read_trusted_journal(batch.private_copy.string(), batch.private_copy.string());
  ASSERT_EQ(own.state, JournalTrust::ours) << own.reason;
  EXPECT_EQ(texts(own), std::vector<std::string>{"/lib/a"});
  // The link itself is no copy to read.
  const TrustedJournal through_link = read_trusted_journal(batch.private_copy.string(), batch.link.string());
  EXPECT_EQ(through_link.state, JournalTrust::unreadable);
  EXPECT_NE(through_link.reason.find("is a link"), std::string::npos) << through_link.reason;
}

// The log folder vouches for a batch only while it is this user's alone, and its record and
// private copy are regular files of this user that nobody else can write. Each fault refuses the
// batch whole with a reason naming the file and the fault, read from the private copy itself or
// from the library copy, and the record reads as unreadable for every caller.
TEST(JournalReaderFolder, AFolderOrFileOthersCouldHaveWrittenRefusesTheBatchWhole) {
  struct Case {
    const char* name;
    std::function<void(const Batch&)> spoil;
    const char* reason;  // a piece of the reason
  };
  const std::vector<Case> cases = {
      {"the folder is open to all (0777)", [](const Batch& b) { ::chmod(b.logs.c_str(), 0777); },
       "can be written by other users (mode 0777)"},
      {"the folder is writable by its group", [](const Batch& b) { ::chmod(b.logs.c_str(), 0770); },
       "can be written by other users (mode 0770)"},
      {"the folder is another user's", [](const Batch& b) { ASSERT_EQ(::chown(b.logs.c_str(), OTHER_UID, OTHER_UID), 0); },
       "belongs to another user (uid 65534)"},
      {"the record is another user's",
       [](const Batch& b) { ASSERT_EQ(::chown(source_record_path(b.private_copy.string()).c_str(), OTHER_UID, OTHER_UID), 0); },
       "is owned by another user (uid 65534)"},
      {"the record can be written by others",
       [](const Batch& b) { ::chmod(source_record_path(b.private_copy.string()).c_str(), 0666); },
       "can be written by other users (mode 0666)"},
      {"the record is a link",
       [](const Batch& b) {
         const fs::path record = source_record_path(b.private_copy.string());
         fs::rename(record, b.lib / "record.json");
         fs::create_symlink(b.lib / "record.json", record);
       },
       "is a link"},
      {"the private copy is another user's",
       [](const Batch& b) { ASSERT_EQ(::chown(b.private_copy.c_str(), OTHER_UID, OTHER_UID), 0); },
       "is owned by another user (uid 65534)"},
      {"the private copy can be written by its group", [](const Batch& b) { ::chmod(b.private_copy.c_str(), 0620); },
       "can be written by other users (mode 0620)"},
      {"the private copy is a link",
       [](const Batch& b) {
         fs::rename(b.private_copy, b.lib / "moved.jsonl");
         fs::create_symlink(b.lib / "moved.jsonl", b.private_copy);
       },
       "is a link"},
      {"the private copy is a FIFO",
       [](const Batch& b) {
         fs::remove(b.private_copy);
         ASSERT_EQ(::mkfifo(b.private_copy.c_str(), 0600), 0);
       },
       "is a FIFO"},
  };
  for (const Case& c : cases) {
    for (const bool read_private : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (read_private ? ", the private copy read" : ", the library copy read"));
      Batch batch;
      batch.record();
      const std::string lines = batch.prove(line("/src/a", "/lib/a"));
      write(batch.private_copy, lines);
      write(batch.library_copy, lines);
      ::chmod(batch.private_copy.c_str(), 0600);
      {
        const TrustedJournal good = read_trusted_journal(batch.private_copy.string(), batch.library_copy.string());
        ASSERT_EQ(good.state, JournalTrust::ours) << good.reason;
      }
      c.spoil(batch);
      const std::string copy = read_private ? batch.private_copy.string() : batch.library_copy.string();
      const TrustedJournal j = read_trusted_journal(batch.private_copy.string(), copy);
      EXPECT_NE(j.state, JournalTrust::ours);
      EXPECT_TRUE(j.lines.empty());
      if (j.state == JournalTrust::refused) {
        EXPECT_NE(j.reason.find(c.reason), std::string::npos) << j.reason;
        EXPECT_EQ(j.record.state, SourceRecord::State::unreadable);
      } else {
        // The private copy read through its own name that is a link or a FIFO: no copy to read.
        EXPECT_TRUE(read_private) << j.reason;
      }
      ::chmod(batch.logs.c_str(), 0700);  // for the removal
    }
  }
  // The record is checked the same way for every caller that reads it by its name.
  Batch batch;
  batch.record();
  ::chmod(batch.logs.c_str(), 0777);
  const SourceRecord record = read_source_record(source_record_path(batch.private_copy.string()), NAME);
  EXPECT_EQ(record.state, SourceRecord::State::unreadable);
  EXPECT_NE(record.error.find("can be written by other users"), std::string::npos) << record.error;
  ::chmod(batch.logs.c_str(), 0700);
  EXPECT_EQ(read_source_record(source_record_path(batch.private_copy.string()), NAME).state, SourceRecord::State::ok);
}

// A log folder behind a link is refused, though the folder it leads to is a good one.
TEST(JournalReaderFolder, ALogFolderThatIsALinkIsRefused) {
  Batch batch;
  batch.record();
  write(batch.private_copy, batch.prove(line("/src/a", "/lib/a")));
  const fs::path linked = batch.tmp / "linked_logs";
  fs::create_symlink(batch.logs, linked);
  const std::string manifest = (linked / NAME).string();
  const TrustedJournal j = read_trusted_journal(manifest, manifest);
  ASSERT_EQ(j.state, JournalTrust::refused);
  EXPECT_NE(j.reason.find("is a link, not a folder"), std::string::npos) << j.reason;
  EXPECT_TRUE(j.lines.empty());
  EXPECT_EQ(read_source_record(source_record_path(manifest), NAME).state, SourceRecord::State::unreadable);
}

// Another user's batch in a folder that was open to all: making the folder private does not make
// the files another user put in it this user's.
TEST(JournalReaderFolder, AFolderMadePrivateStillRefusesTheFilesAnotherUserPlantedBefore) {
  Batch batch;
  batch.record();
  write(batch.private_copy, batch.prove(line("/src/a", "/home/u/.config/autostart/kx.desktop")));
  ::chmod(batch.logs.c_str(), 0777);
  for (const fs::path& p : {batch.private_copy, fs::path(source_record_path(batch.private_copy.string()))}) {
    ASSERT_EQ(::chown(p.c_str(), OTHER_UID, OTHER_UID), 0);
  }
  std::string notice, why;
  ASSERT_TRUE(prepare_private_log_folder(batch.logs.string(), &notice, &why)) << why;
  EXPECT_NE(notice.find("made private (0700)"), std::string::npos) << notice;
  struct stat st {};
  ASSERT_EQ(::stat(batch.logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const TrustedJournal j = read_trusted_journal(batch.private_copy.string(), batch.private_copy.string());
  EXPECT_EQ(j.state, JournalTrust::refused);
  EXPECT_TRUE(j.lines.empty());
  EXPECT_NE(j.reason.find("is owned by another user"), std::string::npos) << j.reason;
}

// A copy of a hundred megabytes on one line is refused with a line that says so, without being
// held whole; a line at the bound is read.
TEST(JournalReaderBound, AHundredMegabyteLineIsRefused) {
  Batch batch;
  batch.record();
  {
    std::ofstream out(batch.library_copy, std::ios::binary);
    out << "{\"original_src\": \"/src/a\", \"final_dst\": \"";
    const std::string block(1 << 20, 'a');
    for (int i = 0; i < 100; ++i) out << block;
    out << "\"}\r\n";
  }
  const TrustedJournal j = read_trusted_journal(batch.private_copy.string(), batch.library_copy.string());
  ASSERT_EQ(j.state, JournalTrust::unreadable);
  EXPECT_EQ(j.read_status, ManifestReadStatus::parse_error);
  EXPECT_NE(j.reason.find("line 1 is longer than 1048576 bytes"), std::string::npos) << j.reason;
  EXPECT_TRUE(j.lines.empty());

  // A refused batch stays refused whatever its lines hold (the refusal names its fault), and
  // nothing is held for it either.
  const TrustedJournal refused = read_trusted_journal("", batch.library_copy.string());
  EXPECT_EQ(refused.state, JournalTrust::refused);
  EXPECT_EQ(refused.reason, NOT_OURS_REASON);
  EXPECT_TRUE(refused.lines.empty());

  // The longest line read: exactly the bound, with its CR LF.
  const std::string head = "{\"original_src\": \"/src/a\", \"final_dst\": \"";
  const std::string tail = "\"}";
  const std::string at_bound = head + std::string(JOURNAL_MAX_LINE_BYTES - head.size() - tail.size(), 'b') + tail;
  ASSERT_EQ(at_bound.size(), JOURNAL_MAX_LINE_BYTES);
  write(batch.private_copy, at_bound + "\r\n");
  write(batch.library_copy, at_bound + "\r\n" + at_bound + "b\r\n");
  const TrustedJournal over = read_trusted_journal(batch.private_copy.string(), batch.library_copy.string());
  EXPECT_EQ(over.state, JournalTrust::unreadable);
  EXPECT_NE(over.reason.find("line 2 is longer"), std::string::npos) << over.reason;
  const TrustedJournal own = read_trusted_journal(batch.private_copy.string(), batch.private_copy.string());
  ASSERT_EQ(own.state, JournalTrust::ours) << own.reason;
  EXPECT_EQ(own.lines.size(), 1u);
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

// Every file in the key's place that is no key of this user is named by its fault, with the way
// out; none is replaced.
TEST(JournalKeyFaults, EachOddKeyFileIsNamedByItsFault) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& key)> make;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& k) { ASSERT_EQ(::mkfifo(k.c_str(), 0600), 0); }, "is a FIFO, not a key file"},
      {"a link to a good key",
       [](const fs::path& k) {
         write(k.parent_path().parent_path() / "real.key", std::string(32, 'k'));
         ::chmod((k.parent_path().parent_path() / "real.key").c_str(), 0600);
         fs::create_symlink(k.parent_path().parent_path() / "real.key", k);
       },
       "is a link, not a key file"},
      {"empty", [](const fs::path& k) { write(k, ""); ::chmod(k.c_str(), 0600); }, "is empty, a key is 32 bytes"},
      {"31 bytes", [](const fs::path& k) { write(k, std::string(31, 'k')); ::chmod(k.c_str(), 0600); },
       "is 31 bytes, a key is 32"},
      {"33 bytes", [](const fs::path& k) { write(k, std::string(33, 'k')); ::chmod(k.c_str(), 0600); },
       "is 33 bytes, a key is 32"},
      {"another user's",
       [](const fs::path& k) {
         write(k, std::string(32, 'k'));
         ::chmod(k.c_str(), 0600);
         ASSERT_EQ(::chown(k.c_str(), 65534, 65534), 0);
       },
       "is owned by another user (uid 65534)"},
      {"a folder", [](const fs::path& k) { fs::create_directory(k); }, "is a folder, not a key file"},
      {"readable by others", [](const fs::path& k) { write(k, std::string(32, 'k')); ::chmod(k.c_str(), 0644); },
       "could be read or written by other users"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path logs = tmp / "logs";
    fs::create_directories(logs);
    fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path key = logs / JOURNAL_KEY_FILE_NAME;
    c.make(key);
    struct stat before {};
    ASSERT_EQ(::lstat(key.c_str(), &before), 0);
    std::string why;
    EXPECT_EQ(JournalKey::read_or_create(logs.string(), &why), nullptr);
    EXPECT_NE(why.find("'" + key.string() + "' " + c.fault), std::string::npos) << why;
    EXPECT_NE(why.find("move it out of the log folder (or remove it) and a new key is made"), std::string::npos)
        << why;
    EXPECT_EQ(why.find("is not a key file of this user"), std::string::npos) << why;
    struct stat after {};
    ASSERT_EQ(::lstat(key.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file in the key's place was replaced";
    // The way out holds: moved aside, a key is made.
    fs::rename(key, logs / "aside");
    EXPECT_NE(JournalKey::read_or_create(logs.string(), &why), nullptr) << why;
  }
}

// A log folder that is a link is named as one, and left as it is.
TEST(PrivateLogFolder, ALinkIsNamedAsALink) {
  test::TempDir tmp;
  fs::create_directories(tmp / "real");
  ::chmod((tmp / "real").c_str(), 0777);
  fs::create_symlink(tmp / "real", tmp / "logs");
  std::string notice, why;
  EXPECT_FALSE(prepare_private_log_folder((tmp / "logs").string(), &notice, &why));
  EXPECT_NE(why.find("is a link, not a folder"), std::string::npos) << why;
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u) << "the folder behind the link was changed";
  ASSERT_EQ(::chown((tmp / "real").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(prepare_private_log_folder((tmp / "real").string(), &notice, &why));
  EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
}

// The unfinished key files of killed key makers go; a running maker's, a link and other names stay.
TEST(PrivateLogFolder, DeadKeyMakersFilesAreSwept) {
  test::TempDir tmp;
  const fs::path logs = tmp / "logs";
  fs::create_directories(logs);
  ::chmod(logs.c_str(), 0700);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);  // gone: its pid names a dead maker
  const std::string head = std::string(JOURNAL_KEY_FILE_NAME) + ".tmp_";
  const fs::path dead = logs / (head + std::to_string(child) + "_" + std::to_string(child));
  const fs::path live = logs / (head + std::to_string(::getpid()) + "_1");
  const fs::path link = logs / (head + std::to_string(child) + "_2");
  const fs::path other = logs / (head + "x_1");
  write(dead, "half a key");
  write(live, "a key being made");
  write(other, "not a maker's");
  fs::create_symlink(dead, link);
  std::string notice, why;
  ASSERT_TRUE(prepare_private_log_folder(logs.string(), &notice, &why)) << why;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dead)));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace kestrix

namespace kestrix {
namespace {

// A record written under a umask that leaves the group write bit (a common desktop default) is
// still one the reader trusts: the writer never leaves it writable by the group or others.
TEST(JournalReaderFolder, ARecordWrittenUnderAGroupWritableUmaskIsTrusted) {
  Batch batch;
  const mode_t before = ::umask(002);
  batch.record();
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat(source_record_path(batch.private_copy.string()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
  write(batch.private_copy, batch.prove(line("/src/a", "/lib/a")));
  ::chmod(batch.private_copy.c_str(), 0644);
  const TrustedJournal j = read_trusted_journal(batch.private_copy.string(), batch.private_copy.string());
  EXPECT_EQ(j.state, JournalTrust::ours) << j.reason;
}


// A copy refused for its folder, its record or its private copy stays refused whatever its lines
// hold: a line that does not parse changes nothing of the refusal, which names the fault.
TEST(JournalReaderFolder, ARefusedCopyWithABrokenLineIsRefusedByItsFault) {
  struct Case {
    const char* name;
    std::function<void(const Batch&)> spoil;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"the private copy is another user's",
       [](const Batch& b) { ASSERT_EQ(::chown(b.private_copy.c_str(), OTHER_UID, OTHER_UID), 0); },
       "is owned by another user (uid 65534)"},
      {"the private copy is open to all (0666)", [](const Batch& b) { ::chmod(b.private_copy.c_str(), 0666); },
       "can be written by other users (mode 0666)"},
      {"the private copy is writable by its group (0664)", [](const Batch& b) { ::chmod(b.private_copy.c_str(), 0664); },
       "can be written by other users (mode 0664)"},
      {"the folder is open to all (0777)", [](const Batch& b) { ::chmod(b.logs.c_str(), 0777); },
       "can be written by other users (mode 0777)"},
  };
  for (const Case& c : cases) {
    for (const bool broken_last : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (broken_last ? ", broken last line" : ", broken middle line"));
      Batch batch;
      batch.record();
      const std::string genuine = batch.prove(line("/src/a", "/lib/a"));
      const std::string bare = line("/src/b", "/tmp/stolen.jpg") + "\n" + line("/src/c", "/tmp/other.jpg") + "\n";
      write(batch.private_copy, broken_last ? genuine + bare + "{\"original_src\": \n"
                                            : genuine + "{\"original_src\": \n" + bare);
      ::chmod(batch.private_copy.c_str(), 0600);
      c.spoil(batch);
      const TrustedJournal j = read_trusted_journal(batch.private_copy.string(), batch.private_copy.string());
      EXPECT_EQ(j.state, JournalTrust::refused) << j.reason;
      EXPECT_TRUE(j.lines.empty());
      EXPECT_NE(j.reason.find(c.reason), std::string::npos) << j.reason;
      ::chmod(batch.logs.c_str(), 0700);  // for the removal
    }
  }
}

// Left out, a line that is no JSON object is a refused line: the batch stays this computer's,
// the other lines are returned, and each broken line is named by its number (every line counts,
// blank ones too) and why. A line over the bound still makes the copy unreadable.
TEST(JournalReader, BrokenLinesLeftOutAreNamedByTheirNumber) {
  struct Case {
    const char* name;
    std::string text;  // "%a" / "%b" stand for two genuine lines
    std::vector<std::string> dsts;
    std::vector<std::size_t> broken;
  };
  const std::vector<Case> cases = {
      {"none", "%a%b", {"/lib/a", "/lib/b"}, {}},
      {"blank lines only", "\n  \n\n", {}, {}},
      {"torn last line", "%a%b{\"original_src\": \"/src/c", {"/lib/a", "/lib/b"}, {3}},
      {"an array is no entry", "[1,2]\n%a", {"/lib/a"}, {1}},
      {"numbers count blank lines", "\n%a\nnot json\n%b", {"/lib/a", "/lib/b"}, {4}},
      {"a bare number", "%a7\n%b", {"/lib/a", "/lib/b"}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Batch batch;
    batch.record();
    std::string text;
    for (std::size_t i = 0; i < c.text.size(); ++i) {
      if (c.text[i] == '%' && i + 1 < c.text.size()) {
        const char which = c.text[++i];
        text += batch.prove(line(std::string("/src/") + which, std::string("/lib/") + which));
      } else {
        text.push_back(c.text[i]);
      }
    }
    write(batch.private_copy, text);
    ::chmod(batch.private_copy.c_str(), 0600);
    write(batch.library_copy, text);
    for (const bool read_private : {true, false}) {
      const fs::path copy = read_private ? batch.private_copy : batch.library_copy;
      const TrustedJournal left_out =
          read_trusted_journal(batch.private_copy.string(), copy.string(), BrokenLines::leave_out);
      ASSERT_EQ(left_out.state, JournalTrust::ours) << left_out.reason;
      EXPECT_EQ(texts(left_out), c.dsts);
      std::vector<std::size_t> numbers;
      for (const TrustedJournal::BrokenLine& b : left_out.broken_lines) {
        numbers.push_back(b.line_number);
        EXPECT_FALSE(b.error.empty());
      }
      EXPECT_EQ(numbers, c.broken);
      // Read as a whole batch, a broken line that is not the torn last one makes it unreadable.
      const TrustedJournal whole = read_trusted_journal(batch.private_copy.string(), copy.string());
      const bool torn_only = c.broken.empty() || std::string(c.name) == "torn last line";
      EXPECT_EQ(whole.state, torn_only ? JournalTrust::ours : JournalTrust::unreadable);
    }
  }
  Batch batch;
  batch.record();
  write(batch.private_copy, batch.prove(line("/src/a", "/lib/a")) + std::string(JOURNAL_MAX_LINE_BYTES + 2, 'x') + "\n");
  ::chmod(batch.private_copy.c_str(), 0600);
  const TrustedJournal j =
      read_trusted_journal(batch.private_copy.string(), batch.private_copy.string(), BrokenLines::leave_out);
  EXPECT_EQ(j.state, JournalTrust::unreadable);
  EXPECT_EQ(j.read_status, ManifestReadStatus::parse_error);
}

}  // namespace
}  // namespace kestrix
