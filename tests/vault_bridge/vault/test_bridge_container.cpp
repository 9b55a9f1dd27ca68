/*
 * Tests the file encryption and decryption of the vault container against the independent codec,
 * in both directions and around the sizes where the layout changes. Damaged containers are then
 * opened from tables of alterations, which mostly expect an authentication error and an untouched
 * destination. Further tests swap in recording or failing file operations to see what reaches the
 * staging file and when. The rest cover a source that changes during the call, odd paths, parallel
 * calls and failures at the random generator or the final rename. Nearly all of them end by
 * listing the folder, so a leftover staging file fails the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "kestrix/vault_bridge/vault/bytes_literal.hpp"
#include "kestrix/vault_bridge/vault/vault_files.hpp"
#include "reference_codec.hpp"
#include "support/temp_dir.hpp"
#include "vault_test_util.hpp"

using namespace kestrix;
using namespace kestrix::vault;
namespace fs = std::filesystem;
using test::as_text;
using test::entries;
using test::Nonce;
using test::read_file;
using test::write_file;

namespace {

const std::string kPassword = "correct horse \xC3\xA7 battery";

// One first chunk plus the remainder divided by the later size, rounded up. For 33554432 bytes the
// remainder is 16777268, just over one later chunk of 16777200, so the result is 1 + 2 = 3.
std::size_t chunk_count(std::size_t n) {
  if (n <= first_plain_cap) return 1;
  return 1 + (n - first_plain_cap + std_plain_cap - 1) / std_plain_cap;
}

// Our writer with the test's salt and base nonce.
std::string encrypt_with_test_nonce(const fs::path& src, const fs::path& dst) {
  // The queued values are handed out in order, so the salt must come before the nonce, as the
  // writer asks for them.
  test::FixedRandom rnd({as_text(test::test_salt()), as_text(test::test_nonce())});
  encrypt_file_bridge(src.string(), dst.string(), kPassword);
  // Nothing left over means the writer drew both values from this source.
  EXPECT_EQ(rnd.left(), 0u);
  return read_file(dst);
}

}  // namespace

// ---- interoperability with the reference codec over the boundary sizes -----------------------

class ContainerSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ContainerSizes, OursOpenWithTheReferenceAndTheReferencesWithOurs) {
  const std::size_t n = GetParam();
  test::TempDir tmp;
  const std::string plain = test::pattern_bytes(n, n + 7);
  write_file(tmp / "plain.bin", plain);

  // Ours, read by the reference.
  const std::string ours = encrypt_with_test_nonce(tmp / "plain.bin", tmp / "out" / "c.enc");
  // The limit itself already belongs to the chunked form: 33554431 bytes is the largest one-shot
  // plaintext.
  const bool one_shot = n < ONE_SHOT_THRESHOLD;
  EXPECT_EQ(ours.substr(0, 8), one_shot ? "KESTRIX1" : "KESTRIX3");
  EXPECT_EQ(ours.substr(8, 16), as_text(test::test_salt()));
  EXPECT_EQ(ours.substr(24, 12), as_text(test::test_nonce()));
  // 52 is the 36-byte header plus one tag. The chunked form pays one tag per chunk: 33554432 bytes
  // take 36 + 33554432 + 48.
  EXPECT_EQ(ours.size(), one_shot ? 52 + n : 36 + n + 16 * chunk_count(n));
  std::string back;
  ASSERT_EQ(test::ref_decrypt(ours, kPassword, back), test::RefOutcome::ok);
  EXPECT_TRUE(back == plain);

  // The reference's, byte for byte the same container (same key, nonces and associated data),
  // read by ours.
  const std::string theirs = test::ref_encrypt(plain, kPassword, one_shot ? '1' : '3', test::test_salt(),
                                               test::test_nonce());
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print tens of megabytes on a mismatch.
  EXPECT_TRUE(theirs == ours);
  write_file(tmp / "theirs.enc", theirs);
  // The "dec" folder does not exist yet; the decryption has to create it.
  decrypt_file_bridge((tmp / "theirs.enc").string(), (tmp / "dec" / "plain.out").string(), kPassword);
  EXPECT_TRUE(read_file(tmp / "dec" / "plain.out") == plain);

  // A legacy chunked container of the same plaintext opens too.
  if (n > 0) {
    // Skipped for an empty plaintext, for which the chunked form would have a header and no body.
    write_file(tmp / "legacy.enc", test::ref_encrypt(plain, kPassword, '2', test::test_salt(), test::test_nonce()));
    decrypt_file_bridge((tmp / "legacy.enc").string(), (tmp / "legacy.out").string(), kPassword);
    EXPECT_TRUE(read_file(tmp / "legacy.out") == plain);
  }
  // Four top-level names are plain.bin, out, theirs.enc and dec; the legacy container and its
  // output make six. Anything more would be a staging file left behind.
  EXPECT_EQ(entries(tmp.path()).size(), n > 0 ? 6u : 4u);
}

// Empty, one byte, the last one-shot size, the first chunked size, and a size that fills three
// blocks to the last byte.
INSTANTIATE_TEST_SUITE_P(Boundaries, ContainerSizes,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{33554431},
                                           std::size_t{33554432}, first_plain_cap + 2 * std_plain_cap));

TEST(Container, ChunkLayoutAtTheThresholdAndAtThreeFullBlocks) {
  test::TempDir tmp;
  // 33554432 bytes: three chunks of first_plain_cap, std_plain_cap and 68 bytes.
  EXPECT_EQ(ONE_SHOT_THRESHOLD - first_plain_cap - std_plain_cap, 68u);
  EXPECT_EQ(chunk_count(ONE_SHOT_THRESHOLD), 3u);
  // first_plain_cap + 2 * std_plain_cap: exactly three full 16 MiB blocks, no empty chunk after.
  const std::size_t n = first_plain_cap + 2 * std_plain_cap;
  write_file(tmp / "p", test::pattern_bytes(n, 3));
  encrypt_file_bridge((tmp / "p").string(), (tmp / "c").string(), kPassword);
  // Header and tags are counted inside the blocks, so the file is an exact multiple of the block
  // size.
  EXPECT_EQ(fs::file_size(tmp / "c"), 3 * CHUNK_ENC_SIZE);
  // Chunk 2 is flagged last: read as if a fourth chunk followed, it does not verify.
  const std::string c = read_file(tmp / "c");
  std::string back;
  EXPECT_EQ(test::ref_decrypt(c, kPassword, back), test::RefOutcome::ok);
  // 17 bytes are one more than a tag, so the extra block has a valid shape and the failure has to
  // come from authentication.
  EXPECT_EQ(test::ref_decrypt(c + std::string(17, 'x'), kPassword, back), test::RefOutcome::auth_error);
}

TEST(Container, SingleChunkKestrix3StreamsOpen) {
  test::TempDir tmp;
  // The writer uses the one-shot form for such small inputs, so only the reference codec can
  // supply a chunked container with a single chunk. The largest size here fills block 0 exactly.
  for (std::size_t n : {std::size_t{1}, std::size_t{100}, first_plain_cap}) {
    const std::string plain = test::pattern_bytes(n, n);
    write_file(tmp / "c", test::ref_encrypt(plain, kPassword, '3', test::test_salt(), test::test_nonce()));
    ASSERT_EQ(fs::file_size(tmp / "c"), 36 + n + 16);
    decrypt_file_bridge((tmp / "c").string(), (tmp / "p").string(), kPassword);
    EXPECT_TRUE(read_file(tmp / "p") == plain) << n;
  }
}

TEST(Container, EmptySourceGivesTheSmallestOneShotContainer) {
  test::TempDir tmp;
  write_file(tmp / "empty", "");
  // The empty password is accepted on both sides.
  encrypt_file_bridge((tmp / "empty").string(), (tmp / "e.enc").string(), "");
  EXPECT_EQ(fs::file_size(tmp / "e.enc"), 52u);
  // Gives the decryption something to replace: an empty result must not leave the old bytes in
  // place.
  write_file(tmp / "e.out", "old content");
  decrypt_file_bridge((tmp / "e.enc").string(), (tmp / "e.out").string(), "");
  EXPECT_EQ(fs::file_size(tmp / "e.out"), 0u);
}

TEST(Container, ChunkNonceAndAssociatedData) {
  const Nonce base = test::test_nonce();
  const std::span<const unsigned char, 12> b(base);
  EXPECT_EQ(chunk_nonce(b, 0), base);
  // The base ends in four 0xFF bytes, so index 1 turns the last one into 0xFE.
  const auto n1 = chunk_nonce(b, 1);
  EXPECT_EQ(std::vector<unsigned char>(n1.begin(), n1.end()),
            (std::vector<unsigned char>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0xFF, 0xFF, 0xFF, 0xFE}));
  // The largest 32-bit index clears all four low bytes, while byte 7 keeps its value because XOR
  // does not carry.
  const auto last = chunk_nonce(b, 0xFFFFFFFFull);
  EXPECT_EQ(last[7], 0x17);
  EXPECT_EQ(last[8] | last[9] | last[10] | last[11], 0);
  try {
    // Indexes that no longer fit must be refused, since a wrapped index would repeat a nonce under
    // the same key.
    chunk_nonce(b, MAX_CHUNK_COUNT);
    FAIL() << "no error at the chunk-index limit";
  } catch (const VaultFormatError& e) {
    EXPECT_EQ(std::string(e.what()), CHUNK_LIMIT_MESSAGE);
  }
  // The index comes first, high byte leading, followed by the flag for the last chunk.
  EXPECT_EQ(chunk_aad(1, true), (std::array<unsigned char, 5>{0, 0, 0, 1, 1}));
  EXPECT_EQ(chunk_aad(0x01020304, false), (std::array<unsigned char, 5>{1, 2, 3, 4, 0}));
}

TEST(Container, BytesLiteralFollowsTheQuoteRule) {
  struct Row {
    std::string bytes;
    std::string literal;
  };
  // Single quotes are the default. An apostrophe switches to double quotes only if the bytes hold
  // no double quote; with both present, single quotes stay and the apostrophe is escaped. The row
  // with a NUL needs its explicit length of 8, or the string would end early.
  const std::vector<Row> rows = {
      {"ABCDEFGH", "b'ABCDEFGH'"},
      {"AB'DEFGH", "b\"AB'DEFGH\""},
      {"A'\"DEFGH", "b'A\\'\"DEFGH'"},
      {"A\"CDEFGH", "b'A\"CDEFGH'"},
      {std::string("\\\t\n\r\0\x7f\x80\xff", 8), "b'\\\\\\t\\n\\r\\x00\\x7f\\x80\\xff'"},
      {" ~", "b' ~'"},
  };
  for (const Row& r : rows) EXPECT_EQ(bytes_literal(r.bytes), r.literal) << r.literal;
}

// ---- format errors -------------------------------------------------------------------------

TEST(Container, FormatErrorTable) {
  struct Row {
    std::string name;
    std::string container;
    std::string text;
  };
  // Stands in for salt and nonce, so a magic plus this padding is exactly one 36-byte header.
  const std::string pad(28, '\x5A');
  // The 35-byte row is one short of a header. An unknown magic is reported even when no body
  // follows, as the apostrophe row shows, whereas a known magic without a body gets the message
  // about an empty stream.
  const std::vector<Row> rows = {
      {"empty file", "", std::string(HEADER_TOO_SHORT_MESSAGE)},
      {"35 bytes", std::string(35, 'K'), std::string(HEADER_TOO_SHORT_MESSAGE)},
      {"header only, KESTRIX1", "KESTRIX1" + pad, std::string(EMPTY_KESTRIX1_MESSAGE)},
      {"header only, KESTRIX3", "KESTRIX3" + pad, "Empty or truncated KESTRIX3 encrypted stream."},
      {"header only, KESTRIX2", "KESTRIX2" + pad, "Empty or truncated KESTRIX2 encrypted stream."},
      {"payload over the limit", "KESTRIX1" + pad + std::string(max_kestrix1_rest + 1, '\0'),
       std::string(KESTRIX1_TOO_LONG_MESSAGE)},
      {"unknown magic", "ABCDEFGH" + pad + "body", "Unknown encrypted magic header: b'ABCDEFGH'"},
      {"unknown magic with an apostrophe", "KESTRIX'" + pad, "Unknown encrypted magic header: b\"KESTRIX'\""},
      {"unknown magic, other bytes", std::string("kestrix\x00", 8) + pad,
       "Unknown encrypted magic header: b'kestrix\\x00'"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    test::TempDir tmp;
    write_file(tmp / "c.enc", r.container);
    // An existing destination shows whether a refused container leaves the earlier file alone.
    write_file(tmp / "plain.out", "earlier content");
    try {
      decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "plain.out").string(), kPassword);
      ADD_FAILURE() << "no error";
    } catch (const VaultFormatError& e) {
      EXPECT_EQ(std::string(e.what()), r.text);
      // Compiles only while the format error derives publicly from the invalid-argument error, so
      // callers that catch the base type keep working.
      const InvalidArgumentError& as_value_error = e;
      (void)as_value_error;
    }
    EXPECT_EQ(read_file(tmp / "plain.out"), "earlier content");
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c.enc", "plain.out"}));
  }
}

TEST(Container, PayloadExactlyAtTheLimitIsOpenedNotRefused) {
  test::TempDir tmp;
  write_file(tmp / "c.enc", "KESTRIX1" + std::string(28, '\1') + std::string(max_kestrix1_rest, '\0'));
  // An authentication error shows that the body got past the length check, so the limit is
  // inclusive; one byte more is a format error in the table above.
  EXPECT_THROW(decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "p").string(), kPassword), VaultAuthError);
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c.enc"}));
}

// ---- tampering -----------------------------------------------------------------------------

namespace {

// The second value is for alterations that still open and give the beginning, or all, of the
// plaintext.
enum class Expect { auth, prefix_ok };

// One alteration: the function takes an intact container and returns the changed copy. The
// defaults describe the usual row, an authentication failure under the right password, so most
// rows need only a name and a function.
struct Tamper {
  std::string name;
  std::function<std::string(const std::string&)> mutate;
  Expect expect = Expect::auth;
  std::size_t prefix = 0;  // plaintext bytes expected for prefix_ok
  std::string password = kPassword;
};

// Changes the lowest bit of one byte in a copy; the offset must lie inside the container.
std::string flip(const std::string& c, std::size_t at) {
  std::string m = c;
  m[at] = static_cast<char>(m[at] ^ 0x01);
  return m;
}

// Every row starts in a fresh folder with an older output file. A failing row must keep that file
// as it was, and a row that opens must replace it with exactly the expected prefix.
void run_tamper_table(const std::string& plain, const std::string& container, const std::vector<Tamper>& rows) {
  for (const Tamper& t : rows) {
    SCOPED_TRACE(t.name);
    test::TempDir tmp;
    write_file(tmp / "c.enc", t.mutate(container));
    write_file(tmp / "plain.out", "the earlier plaintext");
    if (t.expect == Expect::prefix_ok) {
      decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "plain.out").string(), t.password);
      EXPECT_TRUE(read_file(tmp / "plain.out") == plain.substr(0, t.prefix));
    } else {
      try {
        decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "plain.out").string(), t.password);
        ADD_FAILURE() << "no error";
      } catch (const VaultAuthError& e) {
        // A wrong password and damaged bytes give the same message; GCM cannot tell the two apart.
        EXPECT_EQ(std::string(e.what()), AUTH_FAILED_MESSAGE);
      }
      EXPECT_EQ(read_file(tmp / "plain.out"), "the earlier plaintext");
    }
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c.enc", "plain.out"}));
  }
}

// Alterations that must fail in all three forms. The size must be that of the container under
// test, because two rows reach for its last byte. Offsets 8 to 23 are the salt, 24 to 35 the
// nonce, and 40 lies in the first ciphertext; a cut to 46 bytes leaves a 10-byte body, too short
// for a tag.
std::vector<Tamper> common_rows(std::size_t size) {
  return {
      {"salt flipped", [](const std::string& c) { return flip(c, 8); }},
      {"salt flipped at its end", [](const std::string& c) { return flip(c, 23); }},
      {"nonce flipped", [](const std::string& c) { return flip(c, 24); }},
      {"nonce flipped at its end", [](const std::string& c) { return flip(c, 35); }},
      {"body flipped", [](const std::string& c) { return flip(c, 40); }},
      {"last tag flipped", [size](const std::string& c) { return flip(c, size - 1); }},
      {"cut inside the last tag", [size](const std::string& c) { return c.substr(0, size - 1); }},
      {"cut to less than a tag", [](const std::string& c) { return c.substr(0, 36 + 10); }},
      {"one byte appended", [](const std::string& c) { return c + "x"; }},
      {"a tag's length appended", [](const std::string& c) { return c + std::string(16, '\0'); }},
      {"wrong password", [](const std::string& c) { return c; }, Expect::auth, 0, "correct horse"},
  };
}

}  // namespace

TEST(ContainerTamper, OneShot) {
  const std::string plain = test::pattern_bytes(5000, 11);
  const std::string c = test::ref_encrypt(plain, kPassword, '1', test::test_salt(), test::test_nonce());
  std::vector<Tamper> rows = common_rows(c.size());
  // Relabelled this way, the reader adds an index and a last flag to the authentication, which the
  // one-shot tag does not cover.
  rows.push_back({"magic 1 to 3", [](const std::string& x) { std::string m = x; m[7] = '3'; return m; }});
  // A one-shot container is, byte for byte, a valid one-chunk legacy stream of the same
  // plaintext (same nonce, no associated data): relabelled, it opens to that same plaintext.
  rows.push_back({"magic 1 to 2", [](const std::string& x) { std::string m = x; m[7] = '2'; return m; },
                  Expect::prefix_ok, plain.size()});
  run_tamper_table(plain, c, rows);
}

TEST(ContainerTamper, ChunkedWithFullBlocks) {
  const std::size_t n = first_plain_cap + 2 * std_plain_cap;
  const std::string plain = test::pattern_bytes(n, 12);
  const std::string c = test::ref_encrypt(plain, kPassword, '3', test::test_salt(), test::test_nonce());
  const std::size_t B = CHUNK_ENC_SIZE;
  std::vector<Tamper> rows = common_rows(c.size());
  // Offset B begins chunk 1, so B + 5 lies in its ciphertext and B - 1 is the final byte of chunk
  // 0's tag.
  rows.push_back({"chunk 1 body flipped", [B](const std::string& x) { return flip(x, B + 5); }});
  rows.push_back({"chunk 0 tag flipped", [B](const std::string& x) { return flip(x, B - 1); }});
  rows.push_back({"chunk 2 body flipped", [B](const std::string& x) { return flip(x, 2 * B + 100); }});
  // The remaining chunk is intact, but it was sealed as not being the last and is now read as the
  // last one.
  rows.push_back({"cut after chunk 0", [B](const std::string& x) { return x.substr(0, B); }});
  rows.push_back({"cut after chunk 1", [B](const std::string& x) { return x.substr(0, 2 * B); }});
  rows.push_back({"cut inside chunk 1", [B](const std::string& x) { return x.substr(0, B + 1000); }});
  rows.push_back({"cut one byte into chunk 1", [B](const std::string& x) { return x.substr(0, B + 1); }});
  // The added copy of chunk 1 fits the block layout, yet chunk 2 is no longer at the end and its
  // last flag no longer matches.
  rows.push_back({"a whole block appended", [B](const std::string& x) { return x + x.substr(B, B); }});
  // Both chunks are full, so the swap keeps every boundary in place; only the index bound into
  // nonce and associated data gives it away.
  rows.push_back({"chunks 1 and 2 swapped",
                  [B](const std::string& x) { return x.substr(0, B) + x.substr(2 * B, B) + x.substr(B, B); }});
  // The legacy reading passes no associated data, so tags that were made with it fail at chunk 0.
  rows.push_back({"magic 3 to 2", [](const std::string& x) { std::string m = x; m[7] = '2'; return m; }});
  run_tamper_table(plain, c, rows);
}

TEST(ContainerTamper, ChunkedWithShortTail) {
  // The third chunk holds only 1000 bytes plus its tag, so the end of the file is not a block
  // boundary.
  const std::size_t n = first_plain_cap + std_plain_cap + 1000;
  const std::string plain = test::pattern_bytes(n, 13);
  const std::string c = test::ref_encrypt(plain, kPassword, '3', test::test_salt(), test::test_nonce());
  const std::size_t B = CHUNK_ENC_SIZE;
  std::vector<Tamper> rows = common_rows(c.size());
  rows.push_back({"cut after chunk 1", [B](const std::string& x) { return x.substr(0, 2 * B); }});
  // The tail is still the last chunk and its flag still matches; it fails because it was sealed at
  // index 2 and is now read at index 1.
  rows.push_back({"tail moved to chunk 1's place", [B](const std::string& x) { return x.substr(0, B) + x.substr(2 * B); }});
  run_tamper_table(plain, c, rows);
}

TEST(ContainerTamper, LegacyChunked) {
  const std::size_t n = first_plain_cap + 2 * std_plain_cap;
  const std::string plain = test::pattern_bytes(n, 14);
  const std::string c = test::ref_encrypt(plain, kPassword, '2', test::test_salt(), test::test_nonce());
  const std::size_t B = CHUNK_ENC_SIZE;
  // The shared rows fail here as well. The container ends on a block boundary, so 16 appended zero
  // bytes become a fourth chunk with no plaintext and a tag that does not match.
  std::vector<Tamper> rows = common_rows(c.size());
  // The legacy form carries no mark of its last chunk: a cut at a chunk boundary goes unnoticed.
  rows.push_back({"cut after chunk 1", [B](const std::string& x) { return x.substr(0, 2 * B); }, Expect::prefix_ok,
                  first_plain_cap + std_plain_cap});
  rows.push_back({"cut after chunk 0", [B](const std::string& x) { return x.substr(0, B); }, Expect::prefix_ok,
                  first_plain_cap});
  // Away from a boundary the shortened chunk takes its last 16 bytes as the tag, so this cut is
  // noticed.
  rows.push_back({"cut inside chunk 1", [B](const std::string& x) { return x.substr(0, B + 1000); }});
  // Order is protected even without associated data, because the index is part of each chunk's
  // nonce.
  rows.push_back({"chunks 1 and 2 swapped",
                  [B](const std::string& x) { return x.substr(0, B) + x.substr(2 * B, B) + x.substr(B, B); }});
  rows.push_back({"magic 2 to 3", [](const std::string& x) { std::string m = x; m[7] = '3'; return m; }});
  run_tamper_table(plain, c, rows);
}

// ---- what reaches the staging file ---------------------------------------------------------

namespace {

struct WriteLog {
  std::vector<std::pair<std::string, std::string>> writes;  // (file, bytes)
};

// Asks the Linux /proc folder which file a descriptor refers to, and returns an empty string if
// that fails. The length comes from the call's result, since readlink does not terminate the
// buffer.
std::string fd_path(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Takes the real operations and wraps only the write, which is logged before it is carried out.
// The log is held by reference and must outlive the returned object.
FileSystemOps recording_ops(WriteLog& log) {
  FileSystemOps ops = real_file_system_ops();
  // Copied before the member is replaced; a wrapper that called the member itself would recurse.
  auto real = ops.write_all;
  ops.write_all = [&log, real](int fd, std::string_view data) {
    log.writes.emplace_back(fd_path(fd), std::string(data));
    return real(fd, data);
  };
  return ops;
}

}  // namespace

TEST(ContainerStaging, NoChunkIsWrittenBeforeItsTagVerified) {
  const std::size_t n = first_plain_cap + 2 * std_plain_cap;
  const std::string plain = test::pattern_bytes(n, 21);
  const std::string c = test::ref_encrypt(plain, kPassword, '3', test::test_salt(), test::test_nonce());
  struct Row {
    std::string name;
    std::size_t flip_at;
    std::size_t chunks_written;
  };
  const std::size_t B = CHUNK_ENC_SIZE;
  // Damage in chunk k allows exactly the k chunks before it to be written: B - 1 lies in chunk 0
  // and allows none, 2 * B - 1 lies in chunk 1 and allows one, 2 * B + 7 lies in chunk 2 and
  // allows two.
  for (const Row& r : {Row{"chunk 0 tag", B - 1, 0}, Row{"chunk 1 tag", 2 * B - 1, 1}, Row{"chunk 2 body", 2 * B + 7, 2}}) {
    SCOPED_TRACE(r.name);
    test::TempDir tmp;
    write_file(tmp / "c.enc", flip(c, r.flip_at));
    WriteLog log;
    {
      ScopedFileSystemOps seam(recording_ops(log));
      EXPECT_THROW(decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "p").string(), kPassword), VaultAuthError);
    }
    // An assertion, because the loop below indexes the log on the strength of this count.
    ASSERT_EQ(log.writes.size(), r.chunks_written);
    std::size_t pos = 0;
    for (std::size_t i = 0; i < log.writes.size(); ++i) {
      const std::size_t cap = i == 0 ? first_plain_cap : std_plain_cap;
      // The bytes go to a staging name beside the destination, not to the destination itself.
      EXPECT_NE(log.writes[i].first.find("/p.dec_"), std::string::npos);
      EXPECT_TRUE(log.writes[i].second == plain.substr(pos, cap)) << "write " << i;
      pos += cap;
    }
    // Verified chunks were already in the staging file, yet after the failure neither it nor the
    // destination remains.
    EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c.enc"}));
  }
}

TEST(ContainerStaging, OneShotWritesNothingBeforeItsTagVerified) {
  const std::string plain = test::pattern_bytes(4000, 22);
  const std::string c = test::ref_encrypt(plain, kPassword, '1', test::test_salt(), test::test_nonce());
  test::TempDir tmp;
  // The last byte belongs to the tag, so the ciphertext is intact and only the final comparison
  // can fail.
  write_file(tmp / "c.enc", flip(c, c.size() - 1));
  WriteLog log;
  {
    ScopedFileSystemOps seam(recording_ops(log));
    EXPECT_THROW(decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "p").string(), kPassword), VaultAuthError);
    EXPECT_THROW(decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "p").string(), "wrong"), VaultAuthError);
  }
  EXPECT_TRUE(log.writes.empty());
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c.enc"}));
  // Opened rightly, one write of the whole plaintext to the staging file.
  write_file(tmp / "c.enc", c);
  {
    // The log is reused; it was just shown to be empty, so whatever it holds afterwards comes from
    // this call.
    ScopedFileSystemOps seam(recording_ops(log));
    decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "p").string(), kPassword);
  }
  ASSERT_EQ(log.writes.size(), 1u);
  // The staging name carries the process and thread numbers, which keeps concurrent calls apart.
  EXPECT_NE(log.writes[0].first.find("/p.dec_" + std::to_string(::getpid()) + "_" + std::to_string(::gettid()) + ".tmp"),
            std::string::npos);
  EXPECT_TRUE(read_file(tmp / "p") == plain);
}

TEST(ContainerStaging, WriterWritesOneBlockPerChunkIntoItsStagingFile) {
  test::TempDir tmp;
  // Five bytes over the threshold leave 68 + 5 = 73 for the third chunk.
  const std::size_t n = ONE_SHOT_THRESHOLD + 5;
  write_file(tmp / "p", test::pattern_bytes(n, 23));
  WriteLog log;
  {
    ScopedFileSystemOps seam(recording_ops(log));
    encrypt_file_bridge((tmp / "p").string(), (tmp / "c").string(), kPassword);
  }
  ASSERT_EQ(log.writes.size(), 3u);
  // The header is part of the first write; written separately, it would make a fourth entry and a
  // shorter first block.
  EXPECT_EQ(log.writes[0].second.size(), CHUNK_ENC_SIZE);
  EXPECT_EQ(log.writes[1].second.size(), CHUNK_ENC_SIZE);
  EXPECT_EQ(log.writes[2].second.size(), 73u + GCM_TAG);
  const std::string staging = "/c.staging_" + std::to_string(::getpid()) + "_" + std::to_string(::gettid()) + ".tmp";
  for (const auto& w : log.writes) EXPECT_NE(w.first.find(staging), std::string::npos) << w.first;
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c", "p"}));
}

TEST(ContainerStaging, LeftoverOrPlantedStagingEntriesAreNeverFollowed) {
  test::TempDir tmp;
  const std::string plain = test::pattern_bytes(3000, 24);
  write_file(tmp / "c.enc", test::ref_encrypt(plain, kPassword, '1', test::test_salt(), test::test_nonce()));
  // A link planted under the staging name, pointing at a file of someone else's.
  write_file(tmp / "victim", "must stay");
  // Has to match the name that the call below builds, so it uses this same process and thread; a
  // different name would leave the planted link unused.
  const std::string staging = (tmp / "p").string() + ".dec_" + std::to_string(::getpid()) + "_" +
                              std::to_string(::gettid()) + ".tmp";
  fs::create_symlink(tmp / "victim", staging);
  decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "p").string(), kPassword);
  // Opening the staging name through the link would have overwritten this file.
  EXPECT_EQ(read_file(tmp / "victim"), "must stay");
  EXPECT_TRUE(read_file(tmp / "p") == plain);
  // Renaming the planted link into place would have made the destination a link.
  EXPECT_FALSE(fs::is_symlink(tmp / "p"));
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c.enc", "p", "victim"}));
  // New plaintext files are private; a replaced file keeps its mode bits.
  EXPECT_EQ(fs::status(tmp / "p").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ::chmod((tmp / "p").c_str(), 0640);
  // The second run replaces a file with mode 0640, and the group's read bit has to survive.
  decrypt_file_bridge((tmp / "c.enc").string(), (tmp / "p").string(), kPassword);
  EXPECT_EQ(fs::status(tmp / "p").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// ---- the writer and its source -------------------------------------------------------------

TEST(ContainerWriter, SourceThatShrankToNothingLeavesTheDestinationAsItWas) {
  test::TempDir tmp;
  write_file(tmp / "p", test::pattern_bytes(ONE_SHOT_THRESHOLD, 31));
  write_file(tmp / "c", "the earlier container");
  // The hook empties the file from within the encryption call, so the content read no longer fits
  // the size seen before. An empty source is valid in itself, so the error comes from the change.
  ScopedSourceSizedHook hook([](const std::string& w_src) { fs::resize_file(w_src, 0); });
  try {
    encrypt_file_bridge((tmp / "p").string(), (tmp / "c").string(), kPassword);
    FAIL() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), SOURCE_CHANGED_MESSAGE);
  }
  EXPECT_EQ(read_file(tmp / "c"), "the earlier container");
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c", "p"}));
}

TEST(ContainerWriter, SourceThatChangedSizeStillGivesAnOpenableContainer) {
  test::TempDir tmp;
  struct Row {
    std::string name;
    std::size_t start;
    std::size_t now;
    bool ok;
  };
  // A body may be as long as the reader's limit, tag included, so the largest accepted plaintext
  // is the limit minus one tag. The writer must refuse one byte more, or it would produce a
  // container that its own reader rejects.
  const std::vector<Row> rows = {
      {"one-shot grew a little", 1000, 5000, true},
      {"one-shot grew to the reader's limit", 1000, max_kestrix1_rest - GCM_TAG, true},
      {"one-shot grew past the reader's limit", 1000, max_kestrix1_rest - GCM_TAG + 1, false},
      {"chunked shrank to one chunk", ONE_SHOT_THRESHOLD, 700, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string full = test::pattern_bytes(r.now, r.now);
    write_file(tmp / "p", full.substr(0, std::min(r.start, r.now)));
    write_file(tmp / "c", "earlier");
    ScopedSourceSizedHook hook([&](const std::string& w_src) { write_file(w_src, full); });
    if (!r.ok) {
      // Refusing has to leave the earlier container in place, although the size looked acceptable
      // at the start.
      EXPECT_THROW(encrypt_file_bridge((tmp / "p").string(), (tmp / "c").string(), kPassword), OSError);
      EXPECT_EQ(read_file(tmp / "c"), "earlier");
    } else {
      encrypt_file_bridge((tmp / "p").string(), (tmp / "c").string(), kPassword);
      decrypt_file_bridge((tmp / "c").string(), (tmp / "back").string(), kPassword);
      EXPECT_TRUE(read_file(tmp / "back") == full);
    }
  }
}

TEST(ContainerWriter, MissingSourceStillCreatesTheDestinationFolder) {
  test::TempDir tmp;
  // The folders are made before the missing source is noticed, so they remain after the error;
  // they must be empty, with no staging file inside.
  EXPECT_THROW(encrypt_file_bridge((tmp / "absent").string(), (tmp / "a" / "b" / "c.enc").string(), kPassword),
               OSError);
  EXPECT_TRUE(fs::is_directory(tmp / "a" / "b"));
  EXPECT_TRUE(fs::is_empty(tmp / "a" / "b"));
  EXPECT_THROW(decrypt_file_bridge((tmp / "absent").string(), (tmp / "d" / "p").string(), kPassword), OSError);
  EXPECT_TRUE(fs::is_directory(tmp / "d"));
}

TEST(ContainerWriter, FolderAsSourceAndNulInPathAreRefused) {
  test::TempDir tmp;
  fs::create_directory(tmp / "dir");
  EXPECT_THROW(encrypt_file_bridge((tmp / "dir").string(), (tmp / "c").string(), kPassword), OSError);
  EXPECT_THROW(decrypt_file_bridge((tmp / "dir").string(), (tmp / "c").string(), kPassword), OSError);
  // A C-style path would end at the NUL and name a different file. The expected type also
  // separates this from the error for a missing file, as "p" does not exist here.
  EXPECT_THROW(encrypt_file_bridge((tmp / "p").string() + std::string(1, '\0') + "x", (tmp / "c").string(), kPassword),
               InvalidArgumentError);
}

TEST(ContainerWriter, ReplacesAnExistingDestinationWholeAndTakesRelativePaths) {
  test::TempDir tmp;
  write_file(tmp / "p", "short");
  // Longer than the new container, so bytes left over from it would show in the size check below.
  write_file(tmp / "c", std::string(100000, 'o'));
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  encrypt_file_bridge("p", "c", kPassword);
  // The test does not create "sub"; the path must still lead to "back" beside the container.
  decrypt_file_bridge("c", "./sub/../back", kPassword);
  fs::current_path(cwd);
  EXPECT_EQ(fs::file_size(tmp / "c"), 52u + 5u);
  EXPECT_EQ(read_file(tmp / "back"), "short");
}

TEST(ContainerWriter, ParallelCallsUseTheirOwnStagingFiles) {
  test::TempDir tmp;
  // Above the threshold, so each call writes several blocks and the threads have time to overlap.
  const std::size_t n = ONE_SHOT_THRESHOLD + 10;
  std::vector<std::string> plains;
  for (int i = 0; i < 3; ++i) {
    plains.push_back(test::pattern_bytes(n, 40 + i));
    write_file(tmp / ("p" + std::to_string(i)), plains.back());
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop goes on changing it; the folder can be
    // shared by reference, as all threads are joined before it is destroyed.
    threads.emplace_back([&tmp, i] {
      const std::string id = std::to_string(i);
      encrypt_file_bridge((tmp / ("p" + id)).string(), (tmp / "same.enc").string() + id, kPassword);
      decrypt_file_bridge((tmp / "same.enc").string() + id, (tmp / "back").string() + id, kPassword);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(read_file((tmp / "back").string() + std::to_string(i)) == plains[i]);
  // Three sources, three containers and three outputs, with no staging file among them.
  EXPECT_EQ(entries(tmp.path()).size(), 9u);
}

TEST(ContainerWriter, FailingRandomGeneratorWritesNothing) {
  test::TempDir tmp;
  write_file(tmp / "p", "plain");
  // An empty queue leaves the writer without salt and nonce. It must then fail rather than
  // continue with predictable bytes.
  test::FixedRandom none({});
  EXPECT_THROW(encrypt_file_bridge((tmp / "p").string(), (tmp / "c").string(), kPassword), CryptoError);
  // Repeated at the threshold size, because the chunked form takes another route through the
  // writer.
  write_file(tmp / "big", test::pattern_bytes(ONE_SHOT_THRESHOLD, 5));
  EXPECT_THROW(encrypt_file_bridge((tmp / "big").string(), (tmp / "c").string(), kPassword), CryptoError);
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"big", "p"}));
}

TEST(ContainerWriter, FailedCommitRemovesTheStagingFile) {
  test::TempDir tmp;
  write_file(tmp / "p", test::pattern_bytes(ONE_SHOT_THRESHOLD, 6));
  write_file(tmp / "c", "earlier");
  FileSystemOps ops = real_file_system_ops();
  // The rename reports "busy" on each attempt, as a returned error number and not as an exception.
  ops.replace = [](const std::string&, const std::string&) { return EBUSY; };
  // Any pause between attempts is skipped, so the test does not wait.
  ops.sleep = [](std::chrono::duration<double>) {};
  {
    // The replacement operations apply only inside this block; the checks after it use the real
    // ones.
    ScopedFileSystemOps seam(ops);
    EXPECT_THROW(encrypt_file_bridge((tmp / "p").string(), (tmp / "c").string(), kPassword), OSError);
  }
  EXPECT_EQ(read_file(tmp / "c"), "earlier");
  // The complete container had already been staged when the rename failed, so the cleanup has to
  // remove a finished file, not just a partial one.
  EXPECT_EQ(entries(tmp.path()), (std::vector<std::string>{"c", "p"}));
}
