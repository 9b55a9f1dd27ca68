// decisions_kill_helper <dst_root> <folder> <journal>: discards every file of <folder> (one
// cluster, nothing kept) into the similarity quarantine of <dst_root>. Each committed move is
// appended to <journal> as "<source>\t<destination>\n" and flushed to disk before the next.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/curation/similarity_decisions/similarity_decisions.hpp"
#include "kestrix/ingest/transfer/transfer_host.hpp"
#include "support/fake_run_controls.hpp"

using namespace kestrix;

namespace {

// Builds one cluster from the entries of a folder, with no file marked to keep, and applies it as
// a similarity decision from the command line. Host answers the decision pass and hands its
// transfers on to JournalTransferHost, which writes the entries it is given to a file descriptor.
// Both share one run journal. main opens the descriptor, creates JournalTransferHost before the
// Host that refers to it, and closes the descriptor after the pass returns.
class JournalTransferHost final : public transfer::TransferHost {
 public:
  explicit JournalTransferHost(int fd) : fd_(fd) {}
  void log(const std::string&) override {}
  void manifest_entry(const std::string& src, const std::string& dst, const std::string&, std::optional<bool>) override {
    const std::string line = src + "\t" + dst + "\n";
    // The line goes out in a single write, and a short write aborts, so no later line can be
    // joined to a torn one.
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    ::fsync(fd_);
  }
  void manifest_entries(const std::vector<transfer::JournalEntry>& entries, std::optional<bool> dry_run) override {
    // A batch is written entry by entry, so each line has its own fsync before the next begins.
    for (const transfer::JournalEntry& e : entries) manifest_entry(e.original_src, e.final_dst, e.action, dry_run);
  }
  // The journal's contract; this host writes its own file of lines.
  run_journal::RunJournal& journal() override { return journal_; }
  void skipped_item(const std::string&, const std::string&, const std::string&, const std::string&, const std::string&,
                    std::optional<bool>) override {}
  std::mutex& dest_lock() override { return lock_; }
  std::int64_t chunk_size() const override { return 0; }
  bool dry_run_setting() const override { return false; }
  std::string profile_setting() const override { return "photos"; }
  std::string translate(std::string_view key) const override { return std::string(key); }

 private:
  // Borrowed from main, which closes it; this class must not.
  int fd_;
  run_journal::RunJournal journal_;
  std::mutex lock_;
};

class Host final : public similarity_decisions::DecisionHost, public test::SilentRunControls {
 public:
  explicit Host(transfer::TransferHost& t) : t_(t) {}
  TransferResult safe_transfer_file(const std::string& src, const std::string& dst, bool copy_only,
                                    bool dry_run) override {
    // Passing t_ is what brings the transfer's manifest entries to the journal file.
    return transfer::safe_transfer_file(t_, src, dst, copy_only, "", dry_run);
  }
  MediaDateTime extract_date_robust(const std::string&) override { return {}; }
  std::string resolve_existing_catalog_db(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  curation::PhotoHygieneVerdict check_fast_hygiene_photos(const std::string&) override { return {false, ""}; }
  bool has_open_manifest() override { return true; }
  void start_new_manifest(const std::string&) override {}
  run_journal::RunJournal& journal() override { return t_.journal(); }
  // Writes nothing, so the file holds only the lines that come through the transfer host.
  void log_manifest_entry(const std::string&, const std::string&, const std::string&, bool) override {}
  std::string compute_media_destination_for_file(const std::string& f, const std::string&, const std::string&, int,
                                                 const std::string&, bool) override {
    return f;
  }
  std::string extract_location(const std::string&) override { return "General"; }

 private:
  // Not owned: the transfer host has to outlive this object.
  transfer::TransferHost& t_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: decisions_kill_helper <dst_root> <folder> <journal>\n";
    return 2;
  }
  const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Exit code 3 tells a journal that can't be opened from the wrong argument count, which gives 2.
  if (fd < 0) return 3;
  ClusterDecision c;
  // keep_set stays empty, so every entry listed here is a discard.
  for (const auto& e : std::filesystem::directory_iterator(argv[2])) c.items.push_back(e.path().string());
  // Directory iteration has no fixed order; sorting makes the cluster's order repeatable.
  std::sort(c.items.begin(), c.items.end());
  JournalTransferHost journal(fd);
  Host host(journal);
  similarity_decisions::apply_similar_decisions(host, {c}, argv[1], curation::CurationPassSettings{});
  ::close(fd);
  return 0;
}
