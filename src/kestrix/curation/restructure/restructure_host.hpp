#pragma once
// What the restructuring engine needs of the application object, and nothing more: the run
// journal (a new manifest, one line per move, the phase's manifest entry), the paused-seconds
// total for the progress estimate, the date and place of a file that neither the catalog nor its
// name and folders give, and the verified transfer for a move that a rename cannot make.
//
// Every operation is called on the engine's thread (the restructure window's worker).

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/ingest/run_journal/run_journal.hpp"

namespace kestrix::restructure {

// A file's capture date and time, naive local time.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;

// (success, committed path); (false, "") for a failed transfer.
using MoveResult = std::pair<bool, std::string>;

class RestructureHost {
 public:
  virtual ~RestructureHost() = default;
  // Starts a new run manifest for a real run under the destination root `dst_root` and makes it
  // the one that manifest_entry writes to; returns its path ("" when none could be started).
  virtual std::string start_new_manifest(const std::string& dst_root) = 0;
  // Records `manifest_path` as the manifest of `phase` (under the journal's lock).
  virtual void set_phase_manifest(const std::string& phase, const std::string& manifest_path) = 0;
  // The run journal of the application, which start_new_manifest makes current. The host only
  // hands it over: the engine appends its lines.
  virtual run_journal::RunJournal& journal() = 0;
  // Appends one line to the open run manifest (never a dry-run line), through journal(): the
  // line of a file put in place, with the bytes it put there.
  virtual void manifest_entry(const std::string& original_src, const std::string& final_dst,
                              const std::string& action, const run_journal::PlacedBytes& bytes);
  // The folders that hold the primaries of the run manifests (the per-user log folder); their
  // copies and the mirrors in the destination's history folder are read back, the larger of two.
  virtual std::vector<std::string> journal_folders() { return {}; }
  // Seconds the current run has spent paused.
  virtual double pause_total_sec() = 0;
  // The capture date of a file from its own data (never fails: a default date at worst).
  virtual LocalDateTime extract_date_robust(const std::string& filepath) = 0;
  // The place label of a file from its own data ("General" without a usable position).
  virtual std::string extract_location(const std::string& filepath) = 0;
  // The verified move of one file (copy, check, commit, remove the source, journal it).
  virtual MoveResult safe_transfer_file(const std::string& src, const std::string& dst) = 0;
  // A line for the person running the restructuring (the main window's log pane); standard
  // error where there is no window.
  virtual void log(const std::string& line);
  // The language of the texts the engine writes for the person (a language name of the
  // translation table).
  virtual std::string lang() { return "English"; }
};

}  // namespace kestrix::restructure
