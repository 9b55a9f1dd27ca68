#pragma once
// The lab station's client of the lab worker API: the service's base address, the admin key, one
// JSON call and the streamed download of one package. Stateless: every call reads the
// configuration, the environment and the cancel flag anew and uses a fresh HTTPS client.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/net/https_fetch.hpp"
#include "kestrix/io_atomic/formats/json_text.hpp"

namespace kestrix {

// The endpoint used when the lab configuration names none. It lies under the reserved ".invalid"
// domain, so nothing is ever sent to a host nobody chose: a lab sets `worker_url`.
inline constexpr const char* LAB_WORKER_DEFAULT_URL = "https://lab-worker.kestrix.invalid";
inline constexpr const char* LAB_USER_AGENT = "Kestrix-Lab/6.0.2";
inline constexpr const char* LAB_ADMIN_KEY_ENV = "KESTRIX_ADMIN_MASTER_KEY";
inline constexpr double LAB_JSON_TIMEOUT = 120.0;
inline constexpr double LAB_TRANSFER_TIMEOUT = 600.0;
inline constexpr long long LAB_JSON_MAX_BYTES = 64LL * 1024 * 1024;
inline constexpr std::size_t LAB_DOWNLOAD_WRITE_BYTES = 1048576;
// The largest package a download accepts when the listing gives no size: the largest file the
// cloud store keeps (5 TB).
inline constexpr long long LAB_DOWNLOAD_MAX_BYTES = 5LL * 1000 * 1000 * 1000 * 1000;
// A download may take HTTPS_DEADLINE_FACTOR times LAB_TRANSFER_TIMEOUT, and one second more for
// every so many bytes received: a package that keeps coming at this pace is never cut off, a
// server that trickles bytes cannot hold the batch.
inline constexpr double LAB_DOWNLOAD_MIN_BYTES_PER_SECOND = 65536.0;
// The cloud store's API domain: upload addresses must be on it or below it.
inline constexpr const char* DRIVE_API_DOMAIN = "googleapis.com";

inline constexpr const char* LAB_CANCELLED_MESSAGE = "Cancelado pelo especialista.";
inline constexpr const char* LAB_WORKER_URL_HTTP_MESSAGE =
    "worker_url deve usar HTTPS; conexões HTTP não são permitidas.";
inline constexpr const char* LAB_WORKER_URL_INVALID_MESSAGE = "worker_url inválida.";
inline constexpr const char* LAB_WORKER_URL_QUERY_MESSAGE = "worker_url não pode conter query string ou fragmento.";
inline constexpr const char* LAB_ADMIN_KEY_MISSING_MESSAGE =
    "ADMIN_MASTER_KEY ausente (defina KESTRIX_ADMIN_MASTER_KEY ou lab_config.json).";

// The operator cancelled the batch.
class LabCancelledError : public KestrixError {
 public:
  LabCancelledError() : KestrixError(LAB_CANCELLED_MESSAGE) {}
};

// What the operations of one batch share: the lab configuration, the batch's cancel flag and the
// seams tests replace.
struct LabConnection {
  JsonValue lab_cfg = JsonValue::object();
  // Set by the interface thread when the operator cancels; read here without a lock.
  const std::atomic<bool>* cancel_requested = nullptr;
  // Test seam: trust anchors in place of the system's (verification stays on).
  std::string ca_file;
  // Test seam: the cloud store's API domain the upload address is checked against.
  std::string drive_api_domain = DRIVE_API_DOMAIN;
  // Test seam: the wait between upload attempts (seconds); empty: a real sleep.
  std::function<void(double)> sleep_for;
  // Test seam: the cap of a download whose size the listing does not give.
  long long download_max_bytes = LAB_DOWNLOAD_MAX_BYTES;
  // Test seam: the deadline a download starts with (seconds); 0: the built-in one.
  double download_deadline = 0.0;

  bool cancelled() const { return cancel_requested != nullptr && cancel_requested->load(std::memory_order_relaxed); }
};

// The checked base address of the lab worker (trimmed, trailing "/" removed). Raises
// InvalidArgumentError with one of the worker_url messages above.
std::string _worker_base_url(const JsonValue& lab_cfg);

// The admin key: the environment variable when it is non-empty, else the configuration's
// `admin_master_key` when set; trimmed. Empty when neither gives one. Never logged.
std::string _worker_admin_key(const JsonValue& lab_cfg);

// A fresh client configuration for one request or one upload: https only, verification on, the
// lab redirect policy, `timeout` seconds per blocking wait, the batch's cancel test.
HttpsFetchOptions _worker_opener(const LabConnection& conn, double timeout);

// POSTs `payload` (one-line ASCII JSON) to base address + `endpoint` and returns the decoded
// answer. The answer must be strict UTF-8 without a byte-order mark, not empty, at most 64 MiB.
JsonValue _worker_post_json(const LabConnection& conn, std::string_view endpoint, const JsonValue& payload,
                            bool use_admin_auth = true);

// Streams package `file_id` into `dst_path` through a private ".part" file beside it, then
// replaces the destination. `expected_size` > 0: the size must match, and the download stops as
// soon as the body passes it; otherwise the body may not pass conn.download_max_bytes. Raises
// LabCancelledError when the cancel flag is seen, OSError "Download incompleto (...)" for a wrong
// size, the fetch's safety-cap error past the cap and FetchDeadlineError for a download that
// outlasts its deadline; on every failure the temporary file goes and the destination stays
// untouched.
void _worker_download_file(const LabConnection& conn, std::string_view token, const JsonValue& file_id,
                           const std::string& dst_path, long long expected_size);

}  // namespace kestrix
