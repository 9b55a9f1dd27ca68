// The one reader of a journal for the steps that act on its lines: only lines this computer wrote
// (in the private copy, or proven), each once, and only while the batch's record exists; and the
// check that a file still holds the bytes its line journalled.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/io_atomic/files/hashes.hpp"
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
  ASSERT_TRUE(j.lines[0].size && j.lines[0].sha256);
  EXPECT_EQ(*j.lines[0].size, 10);
  EXPECT_EQ(*j.lines[0].sha256, sha);
  EXPECT_FALSE(j.lines[1].size);

  std::string why;
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0], &why), LineBytes::match) << why;
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[1]), LineBytes::unnamed);
  write(file, "EVIL BYTES");  // same size, other bytes
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0], &why), LineBytes::differ);
  write(file, "GOOD BYTES and more");
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0], &why), LineBytes::differ);
  EXPECT_NE(why.find("19 bytes"), std::string::npos) << why;
  fs::remove(file);
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0]), LineBytes::unreadable);
  write(tmp / "other", "GOOD BYTES");
  fs::create_symlink(tmp / "other", file);
  EXPECT_EQ(check_line_bytes(file.string(), j.lines[0]), LineBytes::differ);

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
