/*
 * Passes the workers' requests on to the transfer engine and holds nothing but two borrowed
 * references. Transfers, chronological names and destinations go through the same transfer_ host,
 * while the two date readers need only the path.
 */
#include "kestrix/curator/curator_actions/library_action_host.hpp"

#include "kestrix/ingest/transfer/capture_date.hpp"
#include "kestrix/ingest/transfer/chrono_names.hpp"
#include "kestrix/ingest/transfer/media_destination.hpp"
#include "kestrix/io_atomic/transfer/safe_transfer.hpp"

namespace kestrix {

std::pair<bool, std::string> LibraryActionHost::transfer(const std::string& src, const std::string& dst,
                                                         bool dry_run) {
  // The member function is called `transfer` too, but a name before `::` is looked up only among
  // namespaces and types, so the engine's namespace is found.
  return transfer::safe_transfer_file(transfer_, src, dst, false, "", dry_run, "");
}

std::chrono::local_time<std::chrono::microseconds> LibraryActionHost::capture_date(const std::string& path) {
  return transfer::_extract_date_robust(path, nullptr);
}

std::string LibraryActionHost::next_chrono_name(const std::string& dir,
                                                std::chrono::local_time<std::chrono::microseconds> dt,
                                                const std::string& ext, const std::string& prefix) {
  return transfer::_next_chrono_filename(transfer_, dir, dt, ext, prefix);
}

std::string LibraryActionHost::media_destination(const std::string& path, const std::string& prof,
                                                 const std::string& suffix_clean, int struct_idx,
                                                 const std::string& dst_root, bool dry_run) {
  // Filled by field name, since four of the six values are strings and would be easy to swap by
  // position.
  transfer::DestinationRequest request;
  request.fpath = path;
  request.prof = prof;
  request.suffix_clean = suffix_clean;
  request.struct_idx = struct_idx;
  request.dst_root = dst_root;
  request.dry_run = dry_run;
  return transfer::compute_media_destination_for_file(transfer_, request);
}

std::optional<std::chrono::local_time<std::chrono::microseconds>> LibraryActionHost::own_timestamp(
    const std::string& path) {
  // An empty result is passed on as it is; the time shift then falls back on capture_date.
  return transfer::own_media_timestamp(path, nullptr);
}

}  // namespace kestrix
