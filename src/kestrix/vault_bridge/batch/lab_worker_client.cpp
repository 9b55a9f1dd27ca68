/*
 * Builds requests to the lab worker from the configuration: a checked base address, an admin key
 * and a new option set, which the JSON call and the package download share. The JSON call holds a
 * bounded answer in memory and checks its encoding before decoding it. The download runs through a
 * sink into a temporary file beside the destination and renames it after the size check, so the
 * destination changes in one step. The download polls the cancel flag before, during and after the
 * fetch; the JSON call switches that test off.
 */
#include "kestrix/vault_bridge/batch/lab_worker_client.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/files/atomic_write.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/io_atomic/formats/utf8.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

namespace {

namespace fs = std::filesystem;

// A configuration value as text, the way the configuration's author wrote it.
std::string value_text(const JsonValue& v) {
  // Strings are returned as they are, since a JSON dump would put quotes around them.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return json_number_text(v.get<double>());
  return json_dumps(v);
}

// The configured value of `key` when its truth value holds.
std::optional<std::string> config_text(const JsonValue& cfg, const char* key) {
  if (!cfg.is_object()) return std::nullopt;
  const auto it = cfg.find(key);
  // A value that is not truthy counts as absent, so the caller's default takes over.
  if (it == cfg.end() || !json_truthy(*it)) return std::nullopt;
  return value_text(*it);
}

// Adds the JSON type and the user agent to the plain options. The package upload calls
// _worker_opener directly and goes without both.
HttpsFetchOptions base_headers(const LabConnection& conn, double timeout) {
  HttpsFetchOptions opt = _worker_opener(conn, timeout);
  opt.headers["Content-Type"] = "application/json";
  opt.headers["User-Agent"] = LAB_USER_AGENT;
  return opt;
}

// Throws on an empty key, so that no caller sends a bearer header with nothing after it.
std::string required_admin_key(const JsonValue& cfg) {
  std::string key = _worker_admin_key(cfg);
  if (key.empty()) throw InvalidArgumentError(LAB_ADMIN_KEY_MISSING_MESSAGE);
  return key;
}

// Removes a file when it exists, ignoring failures (the error already travelling wins).
struct RemoveOnExit {
  // Clearing the path disarms the removal; until then every way out of the scope, a throw
  // included, unlinks the file.
  std::string path;
  ~RemoveOnExit() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take fewer bytes than offered, so the rest is offered again; a call interrupted by a
// signal is repeated.
void write_all(int fd, const char* data, std::size_t len, const std::string& path) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string _worker_base_url(const JsonValue& lab_cfg) {
  // Endpoints begin with "/", so trailing slashes are dropped to avoid a double one when the two
  // are joined.
  std::string url(unicode_strip(config_text(lab_cfg, "worker_url").value_or(LAB_WORKER_DEFAULT_URL)));
  while (!url.empty() && url.back() == '/') url.pop_back();
  const std::string low = ascii_lower(url);
  if (low.rfind("https://", 0) != 0) throw InvalidArgumentError(LAB_WORKER_URL_HTTP_MESSAGE);
  const std::string_view rest = std::string_view(url).substr(8);
  const std::size_t netloc_end = rest.find_first_of("/?#");
  const std::string_view netloc = rest.substr(0, netloc_end);
  std::string host;
  try {
    host = url_hostname(url);
  } catch (const InvalidArgumentError&) {
    throw InvalidArgumentError(LAB_WORKER_URL_INVALID_MESSAGE);
  }
  // An "@" is refused in the host part, where it would carry a user name; one in the path is
  // allowed.
  if (host.empty() || netloc.find('@') != std::string_view::npos)
    throw InvalidArgumentError(LAB_WORKER_URL_INVALID_MESSAGE);
  if (netloc_end != std::string_view::npos) {
    const std::string_view tail = rest.substr(netloc_end);
    // The fragment is split off first, because a "?" after "#" belongs to the fragment and not to
    // a query.
    const std::size_t hash = tail.find('#');
    const std::string_view before_hash = tail.substr(0, hash);
    const std::size_t q = before_hash.find('?');
    const bool has_fragment = hash != std::string_view::npos && hash + 1 < tail.size();
    const bool has_query = q != std::string_view::npos && q + 1 < before_hash.size();
    if (has_fragment || has_query) throw InvalidArgumentError(LAB_WORKER_URL_QUERY_MESSAGE);
  }
  return url;
}

std::string _worker_admin_key(const JsonValue& lab_cfg) {
  const char* env = std::getenv(LAB_ADMIN_KEY_ENV);
  if (env != nullptr && env[0] != '\0') return std::string(unicode_strip(env));
  return std::string(unicode_strip(config_text(lab_cfg, "admin_master_key").value_or("")));
}

HttpsFetchOptions _worker_opener(const LabConnection& conn, double timeout) {
  HttpsFetchOptions opt;
  opt.timeout = timeout;
  opt.ca_file = conn.ca_file;
  opt.lab_redirect_policy = true;
  const std::atomic<bool>* flag = conn.cancel_requested;
  // Captures the flag's pointer and not the connection, so it is the flag that must outlive the
  // options.
  if (flag != nullptr) opt.cancel_requested = [flag] { return flag->load(std::memory_order_relaxed); };
  return opt;
}

JsonValue _worker_post_json(const LabConnection& conn, std::string_view endpoint, const JsonValue& payload,
                            bool use_admin_auth) {
  const std::string base = _worker_base_url(conn.lab_cfg);
  HttpsFetchOptions opt = base_headers(conn, LAB_JSON_TIMEOUT);
  if (use_admin_auth) opt.headers["Authorization"] = "Bearer " + required_admin_key(conn.lab_cfg);
  opt.method = "POST";
  opt.data = json_dumps(payload, json_one_line_form());
  opt.max_bytes = LAB_JSON_MAX_BYTES;
  // A JSON call is not cancelled half-way: the batch tests its flag between steps.
  opt.cancel_requested = nullptr;
  const HttpsResponse res = https_fetch_bytes(base + std::string(endpoint), opt);
  const std::string& body = res.body;
  // Tested apart from the next check because a byte-order mark is itself valid UTF-8 and would
  // pass it.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0)
    throw InvalidArgumentError("Unexpected UTF-8 BOM in the lab worker's answer.");
  if (const std::size_t bad = utf8_invalid_offset(body); bad != std::string::npos)
    throw EncodingError("The lab worker's answer is not UTF-8 (byte " + std::to_string(bad) + ").");
  if (unicode_strip(body).empty()) throw InvalidArgumentError("The lab worker's answer is empty, not JSON.");
  return json_loads(body);
}

void _worker_download_file(const LabConnection& conn, std::string_view token, const JsonValue& file_id,
                           const std::string& dst_path, long long expected_size) {
  // Address and key are checked before any folder or file is made, so a bad configuration leaves
  // nothing on disk.
  const std::string base = _worker_base_url(conn.lab_cfg);
  const std::string key = required_admin_key(conn.lab_cfg);
  HttpsFetchOptions opt = base_headers(conn, LAB_TRANSFER_TIMEOUT);
  opt.headers["Authorization"] = "Bearer " + key;
  opt.method = "POST";
  JsonValue body = JsonValue::object();
  body["token"] = std::string(token);
  // Passed on as the JSON value it came as, so a number stays a number and a string a string.
  body["fileId"] = file_id;
  opt.data = json_dumps(body, json_one_line_form());

  const std::string dst = win_extended_path(dst_path);
  const fs::path parent = fs::path(dst).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw OSError(ec, parent.string());
  }
  // Process and thread id keep parallel downloads to one destination apart, as in
  // "a.zip.4120_4133.part". Staying in the destination's folder lets the final rename work within
  // one file system.
  const std::string part = dst + "." + std::to_string(::getpid()) + "_" +
                           std::to_string(static_cast<long long>(::syscall(SYS_gettid))) + ".part";
  // Declared before the descriptor's owner and so destroyed after it: on failure the file is
  // closed first, then unlinked.
  RemoveOnExit cleanup{part};
  // A leftover of a crashed run of this very process and thread goes first; the new file is
  // created exclusively and never through a link someone placed there.
  FdCloser out{create_fresh_file(part, 0600)};
  if (out.fd < 0) throw OSError(errno, part);

  // The body is bounded while it streams: never more than the listed size (or the cap) reaches
  // the disk, and a server that sends on and on is cut off at once.
  opt.max_bytes = conn.download_max_bytes;
  opt.deadline = conn.download_deadline;  // 0: the fetch's own, a few times the per-wait time-out
  opt.deadline_bytes_per_second = LAB_DOWNLOAD_MIN_BYTES_PER_SECOND;
  const auto wrong_size = [&](long long received) {
    return OSError("Download incompleto (" + std::to_string(received) + " de " + std::to_string(expected_size) +
                   " bytes) para " + fs::path(dst_path).filename().string());
  };
  // Gathers the pieces into writes of 1 MiB; written counts just what has reached the file.
  std::string pending;
  pending.reserve(LAB_DOWNLOAD_WRITE_BYTES);
  long long written = 0;
  opt.body_sink = [&](std::string_view piece) {
    if (conn.cancelled()) throw LabCancelledError();
    // Counts file, buffer and this piece before any of it is stored: with 100 expected, 90 pending
    // and a piece of 20, the 110 is refused. An expected size of 0 skips the test.
    const long long received = written + static_cast<long long>(pending.size() + piece.size());
    if (expected_size > 0 && received > expected_size) throw wrong_size(received);
    while (!piece.empty()) {
      // A piece may straddle the limit: with 1048000 bytes pending, a piece of 1000 gives 576 to
      // the full write and leaves 424 for the next.
      const std::size_t take = std::min(piece.size(), LAB_DOWNLOAD_WRITE_BYTES - pending.size());
      pending.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (pending.size() == LAB_DOWNLOAD_WRITE_BYTES) {
        write_all(out.fd, pending.data(), pending.size(), part);
        written += static_cast<long long>(pending.size());
        pending.clear();
      }
    }
  };
  if (conn.cancelled()) throw LabCancelledError();
  try {
    https_fetch_bytes(base + "/lab/download-incoming", opt);
  } catch (const FetchCancelledError&) {
    // Turns the fetch's own cancel error into the one the sink and the checks around it throw, so
    // the caller meets a single type.
    throw LabCancelledError();
  }
  // A cancel that came after the last piece still stops the file from replacing the destination.
  if (conn.cancelled()) throw LabCancelledError();
  // Writes the last part, shorter than 1 MiB, which the sink left in the buffer; it must come
  // before the sync.
  write_all(out.fd, pending.data(), pending.size(), part);
  written += static_cast<long long>(pending.size());
  fsync_tolerant(out.fd);
  const int fd = out.fd;
  // Given up before the close, so the destructor cannot close the same number again even when
  // close reports an error. The explicit close lets a late write error stop the rename.
  out.fd = -1;
  if (::close(fd) != 0) throw OSError(errno, part);

  // Catches a body that ended too early; the sink has already refused one that is too long.
  if (expected_size > 0 && written != expected_size) throw wrong_size(written);
  if (::rename(part.c_str(), dst.c_str()) != 0) throw OSError(errno, dst);
  // The temporary name is gone after the rename, so the removal is disarmed.
  cleanup.path.clear();
}

}  // namespace kestrix
