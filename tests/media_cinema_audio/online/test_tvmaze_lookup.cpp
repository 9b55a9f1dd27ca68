/*
 * Runs the TVmaze season lookup against a local server that gives canned answers, and checks the
 * returned map, the text on standard error and the number of cached titles. A test that expects an
 * answer installs its handler with route() before the first lookup, then reads back what the
 * server saw through requests(). The cache belongs to the engine and not to a test, and the size
 * checks are absolute counts, so they hold only if each test starts with an empty cache. A full
 * answer, an answer without episodes and a 404 are stored; a 503, a parse fault, a network fault
 * and a cancelled run are not.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>
#include <string>

#include "media_cinema_audio/online/online_fixture.hpp"

using namespace kestrix;
using kestrix::test::CannedResponse;
using kestrix::test::CaptureStderr;
using kestrix::test::SeenRequest;

namespace {

// The body goes out as given and is not checked, so tests also use this for broken JSON and for
// plain text under a JSON content type.
CannedResponse json(const std::string& body, int status = 200, const std::string& reason = "OK") {
  return CannedResponse{status, reason, {{"Content-Type", "application/json"}}, body};
}

class TvmazeLookup : public test::OnlineServerTest {};

}  // namespace

TEST_F(TvmazeLookup, ReadsSeasonsInAnswerOrderAndKeepsOnlyIntegerNumbers) {
  route([](const SeenRequest&) {
    // Five of the ten entries must survive. A null number, season 0, a boolean season, the float
    // 2.0 and a negative number each drop their entry, while a missing or null name only becomes
    // an empty string.
    return json(R"({"id": 1, "name": "Show", "_embedded": {"episodes": [
      {"season": 2, "number": 1, "name": "  Second start  "},
      {"season": 1, "number": 3, "name": "Third"},
      {"season": 1, "number": null, "name": "Special"},
      {"season": 0, "number": 1, "name": "Pilot zero"},
      {"season": true, "number": 4, "name": "Boolean season"},
      {"season": 1, "number": 2.0, "name": "Float number"},
      {"season": 1, "number": 1},
      {"season": 1, "number": 1, "name": null},
      {"season": 3, "number": -1, "name": "Negative"},
      {"season": 2, "number": 2, "name": "Second next", "airdate": "2020-01-01"}
    ]}})");
  });
  CaptureStderr err;
  auto map = OnlineCinemaAssistEngine::get_tvmaze_season_episodes("  My Show  ");
  EXPECT_EQ(err.text(), "");
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 2u);
  // Seasons keep the order in which the answer first names them, so 2 comes before 1; sorting them
  // would break this.
  EXPECT_EQ(map->seasons()[0].first, 2);
  EXPECT_EQ(map->seasons()[1].first, 1);
  using E = SeasonEpisodeMap::Episode;
  EXPECT_EQ(*map->find(2), (std::vector<E>{{1, "Second start"}, {2, "Second next"}}));
  // Episodes are neither sorted nor merged: number 3 stays ahead of 1, and the two entries
  // numbered 1 both remain.
  EXPECT_EQ(*map->find(1), (std::vector<E>{{3, "Third"}, {1, ""}, {1, ""}}));
  // The only entries of seasons 0 and 3 were dropped, so a season must not be created before one
  // of its episodes is accepted.
  EXPECT_EQ(map->find(0), nullptr);
  EXPECT_EQ(map->find(3), nullptr);

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The outer spaces are gone and the inner one is sent as %20, but the letters keep their case;
  // case is ignored only when the cache is searched.
  EXPECT_EQ(seen[0].target, "/singlesearch/shows?q=My%20Show&embed=episodes");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "Kestrix-CinemaCatalog/6.0.2");
  EXPECT_EQ(seen[0].headers.count("api-key"), 0u);

  // A second call takes the very map that was stored.
  auto again = OnlineCinemaAssistEngine::get_tvmaze_season_episodes("MY SHOW");
  // Comparing pointers shows that the stored object itself is handed out, which equal contents
  // alone would not prove.
  EXPECT_EQ(again.get(), map.get());
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(TvmazeLookup, AccentedTitleArrivesPercentEncodedInUtf8) {
  // An empty object is enough here, because only the request line is checked.
  route([](const SeenRequest&) { return json("{}"); });
  OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Amélie: Été.Ñ~x_y-z");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  // '.' and '~' are replaced by spaces by the title cleaning; ':' stays and is encoded.
  EXPECT_EQ(seen[0].target, "/singlesearch/shows?q=Am%C3%A9lie%3A%20%C3%89t%C3%A9%20%C3%91%20x_y-z&embed=episodes");
}

TEST_F(TvmazeLookup, NotFoundIsCachedAndTheSecondCallReachesNoServer) {
  route([](const SeenRequest&) { return json(R"({"name":"Not Found"})", 404, "Not Found"); });
  {
    // This scope ends the first capture before the second one starts, so the later check sees only
    // what the second call writes.
    CaptureStderr err;
    auto map = OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Unknown Show");
    EXPECT_TRUE(map->empty());
    EXPECT_EQ(err.text(), "[TVMAZE HTTP WARNING] HTTP 404 querying 'Unknown Show'\n");
  }
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 1u);
  CaptureStderr err;
  // Different case and a trailing '!' still lead to the entry of "Unknown Show", so the warning is
  // not repeated either.
  auto map = OnlineCinemaAssistEngine::get_tvmaze_season_episodes("unknown show!");
  EXPECT_TRUE(map->empty());
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(TvmazeLookup, ServiceUnavailableIsNotCached) {
  route([](const SeenRequest&) { return json("busy", 503, "Service Unavailable"); });
  // The second round shows that the failure was not remembered: it asks the server again and
  // writes the warning again.
  for (int i = 0; i < 2; ++i) {
    CaptureStderr err;
    EXPECT_TRUE(OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Busy Show")->empty());
    EXPECT_EQ(err.text(), "[TVMAZE HTTP WARNING] HTTP 503 querying 'Busy Show'\n");
  }
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 0u);
}

TEST_F(TvmazeLookup, AnswerOverOneMebibyteGivesTheParseLineAndNoEntry) {
  std::string big = R"({"_embedded": {"episodes": [{"season": 1, "number": 1, "name": ")";
  // The filler alone is as long as the cap, so the JSON around it pushes the body just over. The
  // text is valid JSON, which leaves its size as the only ground for refusal.
  big += std::string(1048576, 'x');
  big += R"("}]}})";
  // The handler holds a reference to the body, so `big` has to live until the lookup has returned.
  route([&big](const SeenRequest&) { return json(big); });
  CaptureStderr err;
  auto map = OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Huge Show");
  EXPECT_TRUE(map->empty());
  EXPECT_EQ(err.text(),
            "[TVMAZE PARSE WARNING] Invalid response for 'Huge Show': HTTPS response exceeded safety cap (1048576 "
            "bytes).\n");
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 0u);
}

TEST_F(TvmazeLookup, TheFiveHundredThirteenthTitleLeavesOneEntry) {
  std::atomic<int> served{0};
  route([&served](const SeenRequest&) {
    ++served;
    return json(R"({"_embedded": {"episodes": [{"season": 1, "number": 1, "name": "One"}]}})");
  });
  for (int i = 0; i < 512; ++i) {
    OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Series " + std::to_string(i));
    // True for i = 63, 127 and so on up to 511, so connections are finished eight times during the
    // loop and not after each lookup.
    if (i % 64 == 63) server_->finish_connections();
  }
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 512u);
  auto last = OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Series 512");
  // The cache holds 512 titles. Storing one more empties it first instead of dropping a single old
  // entry, so the size goes from 512 to 1.
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 1u);
  EXPECT_EQ(served.load(), 513);
  // The one entry is the new title; an earlier one is asked for again.
  EXPECT_EQ(OnlineCinemaAssistEngine::get_tvmaze_season_episodes("series 512").get(), last.get());
  EXPECT_EQ(served.load(), 513);
  // "Series 0" went with the others, so it costs request number 514.
  OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Series 0");
  EXPECT_EQ(served.load(), 514);
}

TEST_F(TvmazeLookup, TitleOfPunctuationOnlySendsNothing) {
  CaptureStderr err;
  // Nothing is left of these titles after cleaning. No handler is installed, since the lookup must
  // return before it sends a request or stores an entry.
  for (const char* t : {"", "   ", "!!! ...", "?*"}) {
    EXPECT_TRUE(OnlineCinemaAssistEngine::get_tvmaze_season_episodes(t)->empty()) << t;
  }
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(requests().size(), 0u);
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 0u);
}

TEST_F(TvmazeLookup, MissingEmbeddedIsAnEmptyAnswerButNullIsAParseFault) {
  route([](const SeenRequest& r) {
    // One handler serves both lookups and tells them apart by the title in the request target,
    // which keeps its case.
    if (r.target.find("Missing") != std::string::npos) return json(R"({"id": 5})");
    return json(R"({"id": 5, "_embedded": null})");
  });
  {
    CaptureStderr err;
    EXPECT_TRUE(OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Missing")->empty());
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 1u);
  {
    CaptureStderr err;
    EXPECT_TRUE(OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Null")->empty());
    // rfind with position 0 tests for a prefix only; the rest of the message is left open and
    // printed if the check fails.
    EXPECT_EQ(err.text().rfind("[TVMAZE PARSE WARNING] Invalid response for 'Null': ", 0), 0u) << err.text();
  }
  // The one entry is still that of "Missing"; the null answer added none.
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 1u);
}

TEST_F(TvmazeLookup, FaultPartWayKeepsTheEpisodesReadBefore) {
  route([](const SeenRequest&) {
    // The bare 7 is not an object and ends the reading there. A and B are already in the map, and
    // number 3 behind it is never reached, hence two episodes.
    return json(R"({"_embedded": {"episodes": [{"season": 1, "number": 1, "name": "A"},
                  {"season": 1, "number": 2, "name": "B"}, 7, {"season": 1, "number": 3}]}})");
  });
  CaptureStderr err;
  auto map = OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Partial");
  ASSERT_NE(map->find(1), nullptr);
  EXPECT_EQ(map->find(1)->size(), 2u);
  EXPECT_EQ(err.text().rfind("[TVMAZE PARSE WARNING] Invalid response for 'Partial': ", 0), 0u);
  // The caller gets the partial map, but storing it would hide the remaining episodes from later
  // calls.
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 0u);
}

TEST_F(TvmazeLookup, InvalidJsonAndARedirectToHttpAreParseFaults) {
  route([this](const SeenRequest& r) {
    if (r.target.find("Broken") != std::string::npos) return json("{not json");
    // The redirect names the test server's own port, so it is the http scheme that gets it
    // refused.
    return CannedResponse{302, "Found", {{"Location", "http://127.0.0.1:" + std::to_string(server_->port()) + "/x"}}, ""};
  });
  CaptureStderr err;
  EXPECT_TRUE(OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Broken")->empty());
  EXPECT_TRUE(OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Moved")->empty());
  const std::string text = err.text();
  EXPECT_NE(text.find("[TVMAZE PARSE WARNING] Invalid response for 'Broken': "), std::string::npos) << text;
  EXPECT_NE(text.find("[TVMAZE PARSE WARNING] Invalid response for 'Moved': URL must be a valid HTTPS URL.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 0u);
}

TEST_F(TvmazeLookup, UnreachableServiceGivesTheNetworkLineAndNoEntry) {
  // A port that nothing listens on: bind one, take its number, close it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the address leaves port 0, which asks the system to pick a free port; getsockname
  // below reads back which one it chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  // This must be a named object that outlives the lookup, because the endpoints are replaced only
  // while it exists.
  OnlineCinemaAssistEngine::ScopedEndpointsForTests closed(
      OnlineServiceEndpoints{"https://127.0.0.1:" + std::to_string(port), "https://127.0.0.1:1", ""});
  CaptureStderr err;
  EXPECT_TRUE(OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Offline Show")->empty());
  EXPECT_EQ(err.text().rfind("[TVMAZE NETWORK WARNING] Could not query 'Offline Show': ", 0), 0u) << err.text();
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 0u);
}

TEST_F(TvmazeLookup, CallersOnSeveralThreadsShareTheCache) {
  route([](const SeenRequest&) {
    return json(R"({"_embedded": {"episodes": [{"season": 1, "number": 1, "name": "One"}]}})");
  });
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 5; ++i) {
        // Six threads with five lookups each make 30 calls over four titles. Each thread starts at
        // a different offset, so the same title is often wanted by several at once.
        auto map = OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Shared " + std::to_string((t + i) % 4));
        if (map && map->find(1) != nullptr && map->find(1)->size() == 1) ++good;
      }
    });
  }
  // Joining first makes the count final and keeps `good` alive for as long as a thread refers to
  // it.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 30);
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 4u);
  // Once stored, a title is answered from the cache.
  const std::size_t asked = requests().size();
  // Only a lower bound is certain: threads that miss the same title at the same moment may each
  // ask the server.
  EXPECT_GE(asked, 4u);
  OnlineCinemaAssistEngine::get_tvmaze_season_episodes("shared 3");
  EXPECT_EQ(requests().size(), asked);
}

TEST_F(TvmazeLookup, RunCancelEndsAStalledLookupQuietlyAndCachesNothing) {
  std::atomic<bool> cancel{false};
  // Has to be arranged before the lookup, which blocks this thread until the flag is set.
  cancel_while_waiting(cancel);
  CaptureStderr err;
  EXPECT_TRUE(OnlineCinemaAssistEngine::get_tvmaze_season_episodes("Slow Show", [&] { return cancel.load(); })->empty());
  // A cancelled run is not a network fault, so it writes no warning, and it leaves no entry that
  // would answer a later run with an empty map.
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(OnlineCinemaAssistEngine::_tvmaze_cache_size_for_tests(), 0u);
}
