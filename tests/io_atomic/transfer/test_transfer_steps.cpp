// The decisions of one verified transfer, each through its own table.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "kestrix/io_atomic/transfer/safe_transfer.hpp"
#include "kestrix/io_atomic/transfer/transfer_steps.hpp"

namespace kestrix::transfer {
namespace {

struct DigestCase {
  bool copy_only;
  std::int64_t size;
  bool whole;
};

class VerifiesWholeDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(VerifiesWholeDigest, MovesAlwaysCopiesUpToTheLimit) {
  const DigestCase c = GetParam();
  EXPECT_EQ(verifies_whole_digest(c.copy_only, c.size), c.whole) << c.copy_only << " " << c.size;
}

// For a copy the limit is inclusive: FULL_HASH_MAX_BYTES still gets a whole digest, one byte more
// does not. A move gets one just over the limit and at 2^40 bytes too.
INSTANTIATE_TEST_SUITE_P(Table, VerifiesWholeDigest,
                         ::testing::Values(DigestCase{false, 0, true}, DigestCase{false, FULL_HASH_MAX_BYTES + 1, true},
                                           DigestCase{false, std::int64_t{1} << 40, true},
                                           DigestCase{true, 0, true}, DigestCase{true, FULL_HASH_MAX_BYTES, true},
                                           DigestCase{true, FULL_HASH_MAX_BYTES + 1, false}));

struct ActionCase {
  bool copy_only;
  bool source_changed;
  std::string action;
};

class CommitAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(CommitAction, TheLineSaysWhetherTheSourceStays) {
  const ActionCase c = GetParam();
  EXPECT_EQ(commit_action(c.copy_only, c.source_changed), c.action);
}

// source_changed matters only for a move: a copy reports copied either way, while a move whose
// source changed reports copied_source_locked in place of moved_atomic.
INSTANTIATE_TEST_SUITE_P(Table, CommitAction,
                         ::testing::Values(ActionCase{true, false, "copied"}, ActionCase{true, true, "copied"},
                                           ActionCase{false, false, "moved_atomic"},
                                           ActionCase{false, true, "copied_source_locked"}));

struct StageCase {
  std::string tracked;
  // Empty when the failure did not come from a copy step; the tracked stage is then reported
  // unchanged.
  std::optional<CopyStage> copy_step;
  std::string reported;
};

class FailureStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(FailureStage, ACopyStepNamesItsOwnStageExceptInTheCommit) {
  const StageCase c = GetParam();
  EXPECT_EQ(failure_stage(c.tracked, c.copy_step), c.reported);
}

// With init tracked, a read_src step is reported under its own name, but replace_dst stays
// replace_dst even with an open_src step. The expected step names come from copy_stage_name, so
// the table does not pin their spelling.
INSTANTIATE_TEST_SUITE_P(
    Table, FailureStage,
    ::testing::Values(StageCase{"init", std::nullopt, "init"}, StageCase{"verify_hash", std::nullopt, "verify_hash"},
                      StageCase{"replace_dst", std::nullopt, "replace_dst"},
                      StageCase{"init", CopyStage::read_src, std::string(copy_stage_name(CopyStage::read_src))},
                      StageCase{"verify_size", CopyStage::verify_size,
                                std::string(copy_stage_name(CopyStage::verify_size))},
                      StageCase{"replace_dst", CopyStage::open_src, "replace_dst"}));

struct IoCase {
  std::string stage;
  int error_number;
  bool placeholder;
  int attempt;
  IoFailureVerdict verdict;
  bool asks_placeholder;
};

class AfterIoFailure : public ::testing::TestWithParam<IoCase> {};

TEST_P(AfterIoFailure, UnreadableSourcesAreSkippedOthersRetriedUntilTheLastAttempt) {
  const IoCase c = GetParam();
  // Set only inside the callback, so a verdict reached without asking is told apart from one that
  // asked and got false.
  bool asked = false;
  const auto placeholder = [&] {
    asked = true;
    return c.placeholder;
  };
  EXPECT_EQ(after_io_failure(c.stage, c.error_number, placeholder, c.attempt), c.verdict)
      << c.stage << " errno " << c.error_number << " attempt " << c.attempt;
  EXPECT_EQ(asked, c.asks_placeholder);
}

// Attempts count from zero, so this is the index of the final one, where a failure can no longer
// lead to a retry.
constexpr int LAST = TRANSFER_ATTEMPTS - 1;
// EINVAL on open_src or read_src skips the source without asking, even at LAST. EIO and EACCES
// there do ask: a yes skips, a no gives retry at attempt 0 and give_up at LAST. The write_dst row
// has a placeholder that would say yes, yet expects a retry and no question. The verify_hash row
// expects a retry at attempt 1, so it needs TRANSFER_ATTEMPTS above 2.
INSTANTIATE_TEST_SUITE_P(
    Table, AfterIoFailure,
    ::testing::Values(IoCase{"open_src", EINVAL, false, 0, IoFailureVerdict::skip_unreadable_source, false},
                      IoCase{"read_src", EINVAL, false, LAST, IoFailureVerdict::skip_unreadable_source, false},
                      IoCase{"read_src", EIO, true, 0, IoFailureVerdict::skip_unreadable_source, true},
                      IoCase{"open_src", EACCES, false, 0, IoFailureVerdict::retry, true},
                      IoCase{"open_src", EACCES, false, LAST, IoFailureVerdict::give_up, true},
                      IoCase{"write_dst", EINVAL, true, 0, IoFailureVerdict::retry, false},
                      IoCase{"verify_hash", EIO, true, 1, IoFailureVerdict::retry, false},
                      IoCase{"replace_dst", ENOSPC, false, LAST, IoFailureVerdict::give_up, false}));

}  // namespace
}  // namespace kestrix::transfer
