// A seeded mutation run over the container reader: cuts, flips, extensions and header swaps of
// valid containers of every variant. Each case must end in a format or authentication error
// (or, where the format itself cannot tell, in exactly the sealed plaintext: a legacy stream cut at
// a chunk boundary gives that prefix, a one-chunk body relabelled between "KESTRIX1" and
// "KESTRIX2" gives the same plaintext), leave the
// destination and the folder as they were, and stay in bounded memory. Keys are derived with one
// iteration here so that the run covers many cases; it is also run in the sanitizer build.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/vault_bridge/vault/bridge_container.hpp"
#include "kestrix/vault_bridge/vault/bridge_key.hpp"
#include "reference_codec.hpp"
#include "support/temp_dir.hpp"
#include "vault_test_util.hpp"

using namespace kestrix;
using namespace kestrix::vault;

namespace {

constexpr int kFastIterations = 1;

long peak_rss_kib() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct Base {
  std::string name;
  char variant;
  std::string plain;
  std::string container;
};

enum class Kind { cut, flip, extend, header_swap };

}  // namespace

TEST(ContainerMutation, SeededCasesEndInAFormatOrAuthenticationError) {
  ScopedBridgeKdfIterations fast(kFastIterations);
  ASSERT_EQ(bridge_kdf_iterations(), kFastIterations);
  const std::string password = "mutation";
  std::vector<Base> bases;
  auto add = [&](const std::string& name, char variant, std::size_t n, std::uint64_t seed) {
    Base b{name, variant, test::pattern_bytes(n, seed), {}};
    b.container = test::ref_encrypt(b.plain, password, variant, test::test_salt(), test::test_nonce(), kFastIterations);
    bases.push_back(std::move(b));
  };
  add("one-shot", '1', 3000, 1);
  add("one-shot empty", '1', 0, 2);
  add("chunked, one chunk", '3', 2500, 3);
  add("legacy, one chunk", '2', 2500, 4);
  add("chunked, two chunks", '3', first_plain_cap + 700, 5);
  add("legacy, two chunks", '2', first_plain_cap + 700, 6);

  test::TempDir tmp;
  const auto src = tmp / "m.enc";
  const auto dst = tmp / "plain.out";
  std::mt19937_64 rng(20240611);
  const long rss_before = peak_rss_kib();
  int cases = 0, format_errors = 0, auth_errors = 0, legacy_prefixes = 0, relabels = 0;

  for (const Base& base : bases) {
    const bool big = base.container.size() > CHUNK_ENC_SIZE;
    const int rounds = big ? 24 : 300;
    for (int round = 0; round < rounds; ++round) {
      std::string m = base.container;
      const Kind kind = static_cast<Kind>(rng() % 4);
      switch (kind) {
        case Kind::cut: {
          // Chunk boundaries and the header edge now and then, anywhere otherwise.
          const std::size_t pick = rng() % 4;
          std::size_t at = pick == 0 ? std::min<std::size_t>(m.size() - 1, CHUNK_ENC_SIZE)
                           : pick == 1 ? std::min<std::size_t>(m.size() - 1, 36 + rng() % 40)
                                       : rng() % m.size();
          m.resize(at);
          break;
        }
        case Kind::flip: {
          const int flips = 1 + static_cast<int>(rng() % 3);
          for (int f = 0; f < flips; ++f) {
            const std::size_t at = rng() % m.size();
            m[at] = static_cast<char>(m[at] ^ static_cast<char>(1 + rng() % 255));
          }
          break;
        }
        case Kind::extend: {
          const std::size_t pick = rng() % 8;
          const std::size_t add_n = pick == 0 ? max_kestrix1_rest + rng() % 100 : 1 + rng() % 5000;
          std::string tail = test::pattern_bytes(add_n, rng());
          if (rng() % 2 == 0) tail = m.substr(36, std::min<std::size_t>(m.size() - 36, add_n));  // replayed bytes
          if (tail.empty()) tail = "x";
          m += tail;
          break;
        }
        case Kind::header_swap: {
          const char* magics[] = {"KESTRIX1", "KESTRIX2", "KESTRIX3", "KESTRIX4", "kestrix3", "\0\0\0\0\0\0\0\0"};
          std::string magic(magics[rng() % 6], 8);
          if (magic == m.substr(0, 8)) magic[7] = static_cast<char>(magic[7] ^ 0x04);
          m.replace(0, 8, magic);
          break;
        }
      }
      if (m == base.container) continue;
      ++cases;
      SCOPED_TRACE(base.name + ", round " + std::to_string(round) + ", kind " + std::to_string(static_cast<int>(kind)) +
                   ", size " + std::to_string(m.size()));
      test::write_file(src, m);
      test::write_file(dst, "earlier");
      // The legacy form has no last-chunk mark: a cut exactly at a chunk boundary still opens.
      const bool legacy_boundary_cut = base.variant == '2' && kind == Kind::cut && m.size() == CHUNK_ENC_SIZE &&
                                       base.container.compare(0, m.size(), m) == 0;
      // A one-chunk body without associated data reads the same as "KESTRIX1" and "KESTRIX2".
      const bool same_body_relabel = kind == Kind::header_swap && base.container.size() <= CHUNK_ENC_SIZE &&
                                     (base.variant == '1' || base.variant == '2') &&
                                     (m.compare(0, 8, "KESTRIX1") == 0 || m.compare(0, 8, "KESTRIX2") == 0);
      try {
        decrypt_file_bridge(src.string(), dst.string(), password);
        // Whatever opens must be the sealed plaintext, or the prefix up to a chunk boundary.
        if (legacy_boundary_cut) {
          ++legacy_prefixes;
          EXPECT_TRUE(test::read_file(dst) == base.plain.substr(0, first_plain_cap));
          continue;
        }
        if (same_body_relabel) {
          ++relabels;
          EXPECT_TRUE(test::read_file(dst) == base.plain);
          continue;
        }
        ADD_FAILURE() << "a mutated container opened";
      } catch (const VaultFormatError&) {
        ++format_errors;
      } catch (const VaultAuthError&) {
        ++auth_errors;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
      }
      EXPECT_EQ(test::read_file(dst), "earlier");
      EXPECT_EQ(test::entries(tmp.path()), (std::vector<std::string>{"m.enc", "plain.out"}));
      if (HasFailure()) return;
    }
  }
  std::printf("mutation cases %d: format errors %d, authentication errors %d, legacy boundary cuts %d, 1/2 relabels %d\n",
              cases, format_errors, auth_errors, legacy_prefixes, relabels);
  EXPECT_GT(format_errors, 50);
  EXPECT_GT(auth_errors, 500);
  // The reader holds at most two 16 MiB blocks (or one bounded one-shot payload) whatever the
  // input; the sanitizer's quarantine keeps freed blocks resident for a while.
#if defined(__SANITIZE_ADDRESS__)
  const long bound_kib = 512 * 1024;
#else
  const long bound_kib = 192 * 1024;
#endif
  EXPECT_LT(peak_rss_kib() - rss_before, bound_kib);
}
