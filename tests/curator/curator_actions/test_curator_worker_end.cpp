#include "kestrix/curator/curator_actions/curator_worker_end.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kestrix {
namespace {

struct EndCase {
  const char* name;
  bool dry_run;
  std::vector<std::string> emptied;
  bool has_catalog;
  bool prune_throws;
  bool close_throws;
  // What happens, in order ("prune", "close"), and what stderr says.
  std::vector<std::string> steps;
  std::string err;
};

TEST(FinishCuratorWorker, PrunesThenClosesAndNeitherFailureStopsTheOther) {
  const std::vector<std::string> dirs = {"/lib/a", "/lib/b"};
  const EndCase cases[] = {
      {"both run", false, dirs, true, false, false, {"prune", "close"}, ""},
      {"a simulation prunes nothing", true, dirs, true, false, false, {"close"}, ""},
      {"nothing emptied", false, {}, true, false, false, {"close"}, ""},
      {"no catalog", false, dirs, false, false, false, {"prune"}, ""},
      {"a failed prune still closes", false, dirs, true, true, false, {"prune", "close"}, "[PRUNE TAG] gone\n"},
      {"a failed close is reported", false, dirs, true, false, true, {"prune", "close"}, "[CLOSE TAG] locked\n"},
      {"both fail", false, dirs, true, true, true, {"prune", "close"}, "[PRUNE TAG] gone\n[CLOSE TAG] locked\n"},
  };
  for (const EndCase& c : cases) {
    std::vector<std::string> steps;
    std::vector<std::string> pruned;
    CuratorWorkerEnd end;
    end.prune = [&](const std::vector<std::string>& d) {
      steps.push_back("prune");
      pruned = d;
      if (c.prune_throws) throw std::runtime_error("gone");
    };
    if (c.has_catalog) {
      end.close_catalog = [&] {
        steps.push_back("close");
        if (c.close_throws) throw std::runtime_error("locked");
      };
    }
    end.prune_error_tag = "[PRUNE TAG]";
    end.close_error_tag = "[CLOSE TAG]";
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(finish_curator_worker(c.dry_run, c.emptied, end)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.name;
    EXPECT_EQ(steps, c.steps) << c.name;
    if (!steps.empty() && steps.front() == "prune") {
      EXPECT_EQ(pruned, c.emptied) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrix
