#pragma once
// The working state of one lab batch (the values its steps share, with the step that sets each)
// and the options a batch is started with.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrix/io_atomic/formats/json_text.hpp"
#include "kestrix/vault_bridge/batch/lab_worker_client.hpp"
#include "kestrix/vault_bridge/batch_pipeline/batch_ports.hpp"
#include "kestrix/vault_bridge/batch_pipeline/lab_values.hpp"
#include "kestrix/vault_bridge/batch_pipeline/path_map.hpp"
#include "kestrix/vault_bridge/vault/forensic_audit.hpp"

namespace kestrix::vault_bridge {

struct BatchContext;

struct LabBatchOptions {
  LabTimings timings;
  // The worker API connection's seams (trust anchors, the cloud store's domain, the upload waits);
  // the configuration and the cancel flag are filled in per batch.
  LabConnection connection;
  // The forensic audit folder; empty: the per-user one (created when missing).
  std::function<std::string()> audit_dir;
  // Seconds since the epoch; empty: the system clock.
  std::function<std::int64_t()> now_seconds;
  // The forensic record's clock; null: the system's.
  const vault::ForensicClock* forensic_clock = nullptr;
  // The user a staging root must belong to; empty: the effective user.
  std::function<uid_t()> staging_owner;
  // An environment variable; empty: the process environment.
  std::function<std::optional<std::string>(const char*)> getenv;
  // Everything from the decryption to the delivery's clean-up, in place of the built-in steps. A
  // test seam.
  std::function<void(BatchContext&)> process_batch;
  // In place of the main window's organiser runs: it fills 03_organized_output and
  // `org_files`. A test seam.
  std::function<void(BatchContext&)> organise;
  // The antivirus scan of the decrypted folder: (status, detail). Empty: the configured scanner
  // (lab configuration "antivirus_scanner", else clamscan) with its 600-second limit.
  std::function<std::pair<std::string, std::string>(const std::string& dir)> antivirus_scan;
};

// What a failed batch left, for the station's own record.
struct FolderFate {
  std::string name;
  std::string state;  // "destruido", "mantido", "ausente"
};

struct BatchContext {
  // The ports and options.
  std::shared_ptr<BridgeWorkerPort> bridge;
  std::shared_ptr<MainWindowPort> main;
  LabBatchOptions options;
  JsonValue lab_cfg = JsonValue::object();
  LabConnection conn;

  // Set-up: the form and the lab key settings.
  BatchForm form;
  std::string token;
  std::string pwd;
  std::string staging_root;
  std::string mode;
  bool cloud = false;
  std::string priv_pem;
  std::optional<std::string> priv_pem_pwd;
  std::string session_id;
  std::int64_t session_seconds = 0;
  std::string session_staging;
  std::string inc_enc_dir;
  std::string dec_plain_dir;
  std::string org_out_dir;
  std::string deliv_enc_dir;
  std::unique_ptr<vault::ForensicAuditLogger> audit_logger;
  // True when the reference code is the session id (a short token is never stored).
  bool ref_is_session_id = false;

  // The folders this batch made (cloud: the session folder).
  bool staging_ready = false;

  // The client identity from the listing, duplicate names of the listing.
  std::string session_client_name = std::string(vault::DEFAULT_CLIENT_NAME);
  std::string session_client_email;
  std::vector<std::string> duplicate_listing_names;
  std::size_t listed_count = 0;

  // The batch key envelope.
  std::string envelope_p;
  // The incoming packages' path map.
  PathMap incoming_path_map;

  // The packages, the decrypted files and their register, output names met twice.
  struct PlainMeta {
    std::int64_t size = 0;
    std::string sha256;
  };
  std::vector<std::string> enc_files;
  std::size_t decrypted_count = 0;
  std::vector<std::pair<std::string, PlainMeta>> plain_meta_map;
  std::vector<std::string> output_collisions;
  std::vector<std::string> decrypted_names;
  // The client contract.
  std::string client_name;
  std::string client_email;
  std::string layout_pref = "YYYY/MM";
  long long photo_struct_idx = 0;
  long long movie_struct_idx = 0;
  long long audio_struct_idx = 0;
  bool include_photos = true;
  bool include_videos = true;
  bool include_docs = true;
  bool include_movies = false;
  bool include_music = false;
  bool include_similarity = false;
  // The safety gate and the antivirus scan of the decrypted files.
  std::vector<std::pair<std::string, std::string>> gate_violations;
  std::string av_status;
  std::string av_detail;

  // The organised files (plain paths, in the order found) and their total size.
  std::vector<std::string> org_files;
  std::int64_t total_org_bytes = 0;
  double total_gb_est = 0.0;
  // Re-encryption, delivery and sanitisation.
  std::vector<std::pair<std::string, std::string>> enc_pairs;
  std::vector<std::pair<std::string, std::string>> delivery_path_map;
  std::vector<std::string> delivered_digests;
  bool uploaded_all = false;
  bool purged = false;
  std::string log_p, csv_p, digital_seal;
  std::string notif_msg;

  // The main window's checkpoint as it was when the batch began; `checkpoint_known` false when
  // it could not be read (then it is left alone at the end).
  std::optional<std::string> saved_checkpoint;
  bool checkpoint_known = false;

  // Set when the application asks its threads to stop (its close): waits end at once.
  std::atomic<bool> cancelled_by_close{false};

  // The failure path's record.
  std::string batch_err;
  std::vector<FolderFate> folder_fates;

  bool cancelled() const { return bridge && bridge->cancel_requested().load(); }
  // Throws LabCancelledError when the operator cancelled.
  void check_cancel() const;
  std::string env(const char* name) const;
  std::int64_t now() const;
};

}  // namespace kestrix::vault_bridge
