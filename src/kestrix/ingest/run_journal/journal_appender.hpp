#pragma once
// The one way to append lines to a run journal. RunJournal keeps its appends private and names
// this class its only friend, so that a window or a feature class may hold the journal (start it,
// resume it, name its phases' manifests) but cannot write a line through it: the engines append,
// through an appender over the journal their host hands them. Window folders never include this
// header (scripts/check-layers refuses it).
//
// Threads: as RunJournal's (each append takes the journal's lock).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/ingest/run_journal/run_journal.hpp"

namespace kestrix::run_journal {

class JournalAppender {
 public:
  explicit JournalAppender(RunJournal& journal) : journal_(journal) {}

  // One line to the current manifest and its mirror; nothing when `dry_run` or while no manifest
  // is current. A failure of both copies is reported through the journal's log sink, never to
  // the caller. The line puts a file in place (a move, copy, rename or isolation): `bytes` are
  // those of the file it placed, computed from the file the step opened.
  void append_placed(const std::string& original_src, const std::string& final_dst, const std::string& action,
                     const PlacedBytes& bytes, bool dry_run) {
    journal_.append_entry(original_src, final_dst, action, dry_run, bytes);
  }
  // The same for a line that places no file of a source (is_unplaced_action: a file the run made
  // itself, a note a revert passes over). Any other action throws InvalidArgumentError before a
  // line is written, so that a move, copy or rename cannot go without its bytes.
  void append_unplaced(const std::string& original_src, const std::string& final_dst, const std::string& action,
                       bool dry_run) {
    journal_.append_entry(original_src, final_dst, action, dry_run, std::nullopt);
  }
  // The lines of `entries`, in their order and with one time stamp, in one synced write; a write
  // no copy took throws to the caller (a grouped commit then keeps the sources).
  void append_group(const std::vector<JournalEntry>& entries, bool dry_run) { journal_.append_group(entries, dry_run); }
  // A tag write into the library file `final_dst`, journalled before it is made, naming the edited
  // bytes the write puts there (the record's) and holding the record of those it replaces; true
  // once a copy of the manifest holds the line.
  bool append_tag_write(const std::string& final_dst, const ReplacedBytes& record) {
    return journal_.append_tag_write(final_dst, record);
  }

 private:
  RunJournal& journal_;
};

}  // namespace kestrix::run_journal
