#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <fstream>

#include "kestrix/dedup_tool/engine/hash_cache.hpp"
#include "support/temp_dir.hpp"

namespace kestrix::dedup {
namespace {

const std::string A(64, 'a');
const std::string B(64, 'b');
const std::string C(64, 'c');

CacheFileKey key(const std::string& path, std::int64_t size = 10, std::int64_t mtime = 5, std::uint64_t dev = 1,
                 std::uint64_t ino = 2) {
  return {path, size, mtime, dev, ino};
}

using Pair = std::pair<std::string, std::string>;

TEST(HashCache, MergeRules) {
  PersistentHashCache cache(":memory:");
  // A new path with both digests; a second write with new digests replaces both.
  cache.put(key("/p"), A, B);
  EXPECT_EQ(cache.get(key("/p")), Pair(A, B));
  cache.put(key("/p"), C, A);
  EXPECT_EQ(cache.get(key("/p")), Pair(C, A));
  // An empty digest keeps the stored one while the file is unchanged.
  cache.put(key("/p"), "", B);
  EXPECT_EQ(cache.get(key("/p")), Pair(C, B));
  cache.put(key("/p"), A, "");
  EXPECT_EQ(cache.get(key("/p")), Pair(A, B));

  struct Change {
    const char* what;
    CacheFileKey changed;
  };
  for (const Change& ch : {Change{"size", key("/q", 11)}, Change{"mtime", key("/q", 10, 6)},
                           Change{"device", key("/q", 10, 5, 9)}, Change{"inode", key("/q", 10, 5, 1, 9)}}) {
    cache.put(key("/q"), A, B);
    // Another size, time or file: a miss, and the row stays until the next write.
    EXPECT_EQ(cache.get(ch.changed), Pair()) << ch.what;
    EXPECT_EQ(cache.get(key("/q")), Pair(A, B)) << ch.what;
    // A pre-hash alone for the changed file clears the old SHA-256.
    cache.put(ch.changed, C, "");
    EXPECT_EQ(cache.get(ch.changed), Pair(C, "")) << ch.what;
    EXPECT_EQ(cache.get(key("/q")), Pair()) << ch.what;
  }
  // Keys are case-sensitive paths.
  cache.put(key("/x/A.jpg"), A, "");
  EXPECT_EQ(cache.get(key("/x/a.jpg")), Pair());
  // Quotes in a path are data.
  cache.put(key("/x/it's \"q\"; DROP TABLE hash_cache;--"), A, B);
  EXPECT_EQ(cache.get(key("/x/it's \"q\"; DROP TABLE hash_cache;--")), Pair(A, B));
}

TEST(HashCache, ClosedCacheAnswersEmpty) {
  PersistentHashCache cache("");
  cache.put(key("/p"), A, B);
  cache.close();
  cache.close();
  EXPECT_FALSE(cache.is_open());
  EXPECT_EQ(cache.get(key("/p")), Pair());
  cache.put(key("/p"), A, B);
}

int rows_seen_by_other_connection(const std::string& db) {
  SQLite::Database other(db, SQLite::OPEN_READONLY);
  return other.execAndGet("SELECT COUNT(*) FROM hash_cache").getInt();
}

TEST(HashCache, CommitsEvery200WritesAndAtClose) {
  test::TempDir dir;
  const std::string db = (dir / "logs" / "sub" / "dedup_hash_cache.db").string();
  PersistentHashCache cache(db);
  EXPECT_TRUE(std::filesystem::exists(db));
  for (int i = 0; i < 199; ++i) cache.put(key("/f" + std::to_string(i)), A, "");
  EXPECT_EQ(cache.pending(), 199);
  EXPECT_EQ(rows_seen_by_other_connection(db), 0);
  cache.put(key("/f199"), A, "");
  EXPECT_EQ(cache.pending(), 0);
  EXPECT_EQ(rows_seen_by_other_connection(db), 200);
  cache.put(key("/f200"), A, "");
  EXPECT_EQ(rows_seen_by_other_connection(db), 200);
  cache.close();
  EXPECT_EQ(rows_seen_by_other_connection(db), 201);
  // The next run finds every row.
  PersistentHashCache again(db);
  EXPECT_EQ(again.get(key("/f200")), Pair(A, ""));
}

TEST(HashCache, LookupsHoldNoReadBetweenCalls) {
  test::TempDir dir;
  const std::string db = (dir / "dedup_hash_cache.db").string();
  PersistentHashCache cache(db);
  cache.put(key("/mine"), A, "");
  EXPECT_EQ(cache.get(key("/mine")), Pair(A, ""));  // the pending write, seen by its own connection
  EXPECT_EQ(cache.get(key("/theirs")), Pair());
  cache.close();

  PersistentHashCache reader(db);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(reader.get(key("/mine")), Pair(A, "")) << round;
    // Another writer commits between two look-ups: the next look-up sees its row.
    {
      SQLite::Database other(db, SQLite::OPEN_READWRITE);
      SQLite::Statement put(other, "INSERT OR REPLACE INTO hash_cache (path_norm, file_size, mtime_ns, prehash, "
                                   "sha256, dev, inode) VALUES (?, 10, 5, ?, '', 1, 2)");
      put.bind(1, "/theirs" + std::to_string(round));
      put.bind(2, round % 2 == 0 ? B : C);
      put.exec();
    }
    EXPECT_EQ(reader.get(key("/theirs" + std::to_string(round))), Pair(round % 2 == 0 ? B : C, "")) << round;
  }
  // Look-ups and writes interleaved over several commits keep their answers.
  for (int i = 0; i < 450; ++i) {
    const std::string p = "/n" + std::to_string(i);
    EXPECT_EQ(reader.get(key(p)), Pair());
    reader.put(key(p), A, i % 3 == 0 ? B : "");
    ASSERT_EQ(reader.get(key(p)), Pair(A, i % 3 == 0 ? B : "")) << i;
  }
  reader.close();
  EXPECT_EQ(rows_seen_by_other_connection(db), 1 + 3 + 450);
}

// The look-ups of a whole stage in one call: the answers of `get` in the keys' order, pending
// writes seen, and no read left open afterwards.
TEST(HashCache, LookupsOfAListAnswerAsSingleLookUps) {
  test::TempDir dir;
  const std::string db = (dir / "dedup_hash_cache.db").string();
  {
    PersistentHashCache cache(db);
    for (int i = 0; i < 200; ++i) cache.put(key("/c" + std::to_string(i)), A, i % 2 == 0 ? B : "");
    EXPECT_EQ(cache.pending(), 0);  // committed
    cache.put(key("/pending"), C, "");
    std::vector<CacheFileKey> keys = {key("/c0"), key("/c1"), key("/missing"), key("/c2", 99), key("/pending"),
                                      key("/c4")};
    const auto answers = cache.get_many(keys);
    ASSERT_EQ(answers.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(answers[i], cache.get(keys[i])) << i;
    EXPECT_EQ(answers[0], Pair(A, B));
    EXPECT_EQ(answers[1], Pair(A, ""));
    EXPECT_EQ(answers[2], Pair());
    EXPECT_EQ(answers[3], Pair());  // another size
    EXPECT_EQ(answers[4], Pair(C, ""));
    EXPECT_EQ(cache.pending(), 1);  // the look-ups neither commit nor count
    EXPECT_TRUE(cache.get_many({}).empty());
  }
  PersistentHashCache reader(db);
  EXPECT_EQ(reader.get_many({key("/pending")})[0], Pair(C, ""));  // committed at close
  // Another writer commits between two lists: the next list sees its row.
  {
    SQLite::Database other(db, SQLite::OPEN_READWRITE);
    other.exec("INSERT INTO hash_cache (path_norm, file_size, mtime_ns, prehash, sha256, dev, inode) "
               "VALUES ('/theirs', 10, 5, '" + B + "', '', 1, 2)");
  }
  EXPECT_EQ(reader.get_many({key("/theirs")})[0], Pair(B, ""));
  reader.close();
  EXPECT_EQ(reader.get_many({key("/c0"), key("/c1")}), (std::vector<Pair>{Pair(), Pair()}));
}

TEST(HashCache, OpenFailureThrows) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "db_is_a_folder.db");
  EXPECT_ANY_THROW(PersistentHashCache((dir / "db_is_a_folder.db").string()));
  // A file where the folder should be.
  std::ofstream(dir / "plain").put('x');
  EXPECT_ANY_THROW(PersistentHashCache((dir / "plain" / "x.db").string()));
}

}  // namespace
}  // namespace kestrix::dedup
