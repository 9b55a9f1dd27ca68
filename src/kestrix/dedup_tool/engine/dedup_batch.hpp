#pragma once
// A finder run's batch as this computer knows it: its manifest (on the destination drive, where
// anyone can add a line), and beside the key in the user's private log folder its record of
// source folders and, once every move of the batch has ended, its mark of a finished batch.
//
// The lines of a manifest act (in the rollback and in the next run's settling) only through the
// one journal reader (io_atomic/journal_reader): only lines this computer wrote, and only while
// the batch's record exists. A finished batch (its run ended, or a later run settled it, and no
// rollback has begun since) holds no interrupted move, so the next run's settling passes it over
// without reading it: the mark costs one listing of the private log folder for all batches.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "kestrix/io_atomic/journal/journal_reader.hpp"

namespace kestrix::dedup {

// The private copy the reader is given for the manifest `manifest_path`: the manifest's name in
// the private log folder `log_dir`, beside which the record and the key lie.
std::string dedup_private_manifest(const std::string& log_dir, const std::string& manifest_path);

// The name of the mark, in the private log folder, that the batch of `manifest_path` is finished:
// "finished_", the manifest's name, "_", 16 hex digits of the FNV-1a hash of the manifest's
// comparison key (two destinations may hold manifests of the same name).
std::string dedup_finished_mark_name(const std::string& manifest_path);
// The same from the manifest's name and its comparison key (dedup_manifest_key).
std::string dedup_finished_mark_name_for(std::string_view manifest_name, std::string_view manifest_key);

// Writes the mark; false when it cannot be written (the batch is then only read again by the next
// run's settling). Never throws.
bool mark_batch_finished(const std::string& log_dir, const std::string& manifest_path);
// Removes the mark (a rollback about to change files); false when a mark stays. Never throws.
bool unmark_batch_finished(const std::string& log_dir, const std::string& manifest_path);

// The names of the files in `log_dir` (one listing); empty when it cannot be listed.
std::unordered_set<std::string> private_folder_names(const std::string& log_dir);

// Removes from `log_dir` the copies of a manifest's lines that an earlier version of the finder
// wrote there to read them (".dedup_lines_" and six characters, as mkstemp makes them) and that a
// kill left behind: nothing writes them any more. Only regular files of this user of exactly that
// form go (never a link or a folder); `names` is the folder's listing. Returns how many went.
int sweep_line_copy_leftovers(const std::string& log_dir, const std::unordered_set<std::string>& names);

// The batch of `manifest_path` read through the one reader, with `log_dir` as its private log
// folder ("" refuses it whole). A record written by a run before records named their journal by
// its name only (it names the manifest's whole path) is rewritten to today's form first. A line
// that is no JSON object is left out (BrokenLines::leave_out: the caller counts and reports it
// from `broken_lines`); the lines returned are the only entries the caller acts on.
TrustedJournal read_dedup_batch(const std::string& log_dir, const std::string& manifest_path);

}  // namespace kestrix::dedup
