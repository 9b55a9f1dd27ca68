/*
 * Moves one local file to an upload session's address by HTTP PUT. The entry point takes the
 * file's size, posts it with the name to the worker, checks the returned address and opens the
 * file. A file up to one chunk is read whole and sent once; a larger one goes through a loop that
 * reads each chunk by absolute offset and hands it to a sender that retries, asks the session for
 * its position and resends the rest. Session and file offsets are the same number, so a confirmed
 * count is directly the next read position.
 */
#include "kestrix/vault_bridge/batch/drive_upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/ascii_text.hpp"

namespace kestrix {

namespace {

// Owns the descriptor, so a throw during the upload still closes it. A copy would close the same
// number twice; pass the bare fd on instead.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_retryable(int status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

[[noreturn]] void raise_status(const HttpsResponse& res) {
  throw HttpStatusError(res.status, "HTTP Error " + std::to_string(res.status) + ": " + res.reason);
}

// The number of bytes a session's `Range` header confirms ("bytes=0-N" -> N + 1); 0 without one.
long long confirmed_bytes(const HttpsResponse& res) {
  const auto it = res.headers.find("range");
  if (it == res.headers.end()) return 0;
  const std::string v(unicode_strip(it->second));
  const std::size_t dash = v.rfind('-');
  // The prefix ignores case and the dash is found from the end: "bytes=0-1048575" has it at index
  // 7, so last is 1048575 and the result 1048576.
  if (ascii_lower(v).rfind("bytes=0-", 0) != 0 || dash == std::string::npos)
    throw KestrixError("The upload session answered an unreadable Range: " + v);
  long long last = -1;
  const char* first = v.data() + dash + 1;
  const char* end = v.data() + v.size();
  const auto [ptr, ec] = std::from_chars(first, end, last);
  // The whole rest must be a number: "bytes=0-" fails in from_chars, and "bytes=0-12x" leaves ptr
  // short of end.
  if (ec != std::errc() || ptr != end || last < 0)
    throw KestrixError("The upload session answered an unreadable Range: " + v);
  return last + 1;
}

// Loops because pread may return fewer bytes than asked. It neither uses nor moves the
// descriptor's own position, so a read does not depend on earlier ones.
void pread_all(int fd, char* buf, std::size_t len, long long offset, const std::string& path) {
  while (len > 0) {
    const ssize_t n = ::pread(fd, buf, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    if (n == 0) throw OSError("The package became shorter while it was uploaded: " + path);
    buf += n;
    len -= static_cast<std::size_t>(n);
    offset += n;
  }
}

// Keeps a reference to the connection and a borrowed descriptor: both must outlive run(), and
// nothing is closed here.
class ChunkedUpload {
 public:
  ChunkedUpload(const LabConnection& conn, std::string url, HttpsFetchOptions base, int fd, std::string path,
                long long size)
      : conn_(conn), url_(std::move(url)), base_(std::move(base)), fd_(fd), path_(std::move(path)), size_(size) {}

  void run() {
    long long offset = 0;
    std::string chunk;
    while (offset < size_) {
      if (conn_.cancelled()) throw LabCancelledError();
      // The last chunk is whatever remains: a 40 MiB file goes as 16, 16 and 8 MiB.
      const long long len = std::min(DRIVE_UPLOAD_CHUNK, size_ - offset);
      chunk.resize(static_cast<std::size_t>(len));
      pread_all(fd_, chunk.data(), chunk.size(), offset, path_);
      const std::optional<long long> next = send_chunk(chunk, offset);
      if (!next) return;  // the session holds the whole file
      offset = *next;
    }
  }

 private:
  // Sends the chunk that starts at `offset` until the session confirms all of it; returns the
  // offset after it, or nothing when the session reports the whole file stored.
  std::optional<long long> send_chunk(const std::string& chunk, long long offset) {
    // Exclusive end, counted from the start of the file.
    const long long chunk_end = offset + static_cast<long long>(chunk.size());
    const bool is_final = chunk_end >= size_;
    long long pos = offset;  // every byte before it is confirmed by the session
    bool ask_first = false;
    // Each pass uses up one attempt, also one that a 308 ends with part of the chunk stored. A
    // status query and the PUT that follows it share a pass.
    for (int attempt = 0; attempt < DRIVE_UPLOAD_ATTEMPTS; ++attempt) {
      try {
        if (ask_first) {
          ask_first = false;
          const HttpsResponse st = put(std::nullopt, "bytes */" + std::to_string(size_));
          // The earlier request may have completed the file although its answer was lost; nothing
          // is left to send then.
          if (st.status == 200 || st.status == 201) return std::nullopt;
          if (st.status != 308) {
            if (is_retryable(st.status) && attempt + 1 < DRIVE_UPLOAD_ATTEMPTS) {
              wait(attempt);
              ask_first = true;
              continue;
            }
            raise_status(st);
          }
          // Moves pos past what did arrive: with offset 16777216, "bytes=0-20971519" makes it
          // 20971520.
          pos = checked_confirmation(st, offset, chunk_end);
          // A fully stored chunk is not sent again. On the final chunk, a 308 with all bytes
          // confirmed means the session still calls itself unfinished with nothing left to send,
          // so it is an error.
          if (pos == chunk_end) {
            if (!is_final) return chunk_end;
            throw KestrixError("HTTP 308");
          }
        }
        // The header's last byte is inclusive, hence the minus one: the second chunk of a 40 MiB
        // file is "bytes 16777216-33554431/41943040".
        const std::string range =
            fmt::format("bytes {}-{}/{}", pos, chunk_end - 1, size_);
        // pos counts from the start of the file, the buffer from the start of the chunk; the
        // difference skips the confirmed part.
        const HttpsResponse res =
            put(chunk.substr(static_cast<std::size_t>(pos - offset)), range);
        if (res.status == 200 || res.status == 201) {
          if (is_final) return std::nullopt;
          return chunk_end;
        }
        if (res.status == 308) {
          pos = checked_confirmation(res, offset, chunk_end);
          if (pos == chunk_end) {
            if (!is_final) return chunk_end;
            throw KestrixError("HTTP 308");
          }
          continue;  // part of the chunk is missing: send the rest at once
        }
        if (res.status >= 200 && res.status <= 299) throw KestrixError("HTTP " + std::to_string(res.status));
        // On the last attempt this falls through to raise_status, so the caller gets the real
        // status. The throw after the loop is reached when the last pass ended in a partial 308.
        if (is_retryable(res.status) && attempt + 1 < DRIVE_UPLOAD_ATTEMPTS) {
          wait(attempt);
          ask_first = true;
          continue;
        }
        raise_status(res);
      } catch (const NetworkError&) {
        // Without an answer it is unknown how much was stored, so the next pass asks before it
        // sends. The bare throw keeps the original error.
        if (attempt + 1 >= DRIVE_UPLOAD_ATTEMPTS) throw;
        wait(attempt);
        ask_first = true;
      } catch (const TimeoutError&) {
        if (attempt + 1 >= DRIVE_UPLOAD_ATTEMPTS) throw;
        wait(attempt);
        ask_first = true;
      }
    }
    throw KestrixError(fmt::format("HTTP 308: the upload session stored {} of {} bytes after {} attempts", pos,
                                   chunk_end, DRIVE_UPLOAD_ATTEMPTS));
  }

  // Accepts counts from offset to chunk_end, both included. An answer without a Range counts as 0,
  // which fits the first chunk but is an error for a later one.
  long long checked_confirmation(const HttpsResponse& res, long long offset, long long chunk_end) const {
    const long long confirmed = confirmed_bytes(res);
    if (confirmed > chunk_end)
      throw KestrixError(fmt::format("The upload session confirms {} bytes, but only {} were sent.", confirmed,
                                     chunk_end));
    if (confirmed < offset)
      throw KestrixError(fmt::format("The upload session lost bytes it had confirmed ({} of {}).", confirmed, offset));
    return confirmed;
  }

  // Works on a copy of the base options, so one request's Content-Range does not reach the next.
  // Without a body it sends an empty one, and statuses such as 308 come back for send_chunk to
  // judge.
  HttpsResponse put(std::optional<std::string> body, const std::string& content_range) {
    HttpsFetchOptions opt = base_;
    opt.method = "PUT";
    opt.headers["Content-Range"] = content_range;
    opt.data = body ? std::move(body) : std::optional<std::string>(std::string());
    opt.return_any_status = true;
    return https_fetch_bytes(url_, opt);
  }

  // Doubles per attempt: 1.5 seconds after the first, 3 after the second; no wait follows the
  // third.
  void wait(int attempt) const {
    const double seconds = DRIVE_UPLOAD_RETRY_BASE_SECONDS * std::pow(2.0, attempt);
    if (conn_.sleep_for)
      conn_.sleep_for(seconds);
    else
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }

  const LabConnection& conn_;
  std::string url_;
  HttpsFetchOptions base_;
  int fd_;
  std::string path_;
  long long size_;
};

}  // namespace

std::string _validate_drive_upload_url(std::string_view upload_url, std::string_view api_domain) {
  const std::string url(unicode_strip(upload_url));
  const std::string domain = ascii_lower(api_domain);
  const auto refuse = [&]() {
    throw KestrixError("URL de upload retornada pelo servidor fora do domínio HTTPS seguro (*." + std::string(api_domain) +
                       ").");
  };
  std::string host;
  try {
    host = validate_https_url(url).empty() ? std::string() : url_hostname(url);
  } catch (const InvalidArgumentError&) {
    refuse();
  }
  // The suffix is compared with its dot: for the domain "store.test", "eu.store.test" passes and
  // "mystore.test" does not. The length test comes first so that the subtraction cannot wrap.
  const bool on_domain =
      host == domain || (host.size() > domain.size() + 1 && host.compare(host.size() - domain.size() - 1,
                                                                         std::string::npos, "." + domain) == 0);
  if (!on_domain) refuse();
  return url;
}

void _upload_encrypted_file_to_drive(const LabConnection& conn, std::string_view token, const std::string& local_path,
                                     const std::string& flat_name) {
  const std::string path = win_extended_path(local_path);
  std::error_code ec;
  // This one reading sets the announced size, the ranges and the read lengths, so the file must
  // stay unchanged until the upload ends.
  const auto size = static_cast<long long>(std::filesystem::file_size(path, ec));
  if (ec) throw OSError(ec, path);

  JsonValue init = JsonValue::object();
  init["token"] = std::string(token);
  init["fileName"] = flat_name;
  init["fileSize"] = size;
  init["subfolder"] = DRIVE_DELIVERY_SUBFOLDER;
  const JsonValue answer = _worker_post_json(conn, "/vault/init-upload", init, true);
  std::string raw_url;
  if (answer.is_object()) {
    const auto it = answer.find("uploadUrl");
    if (it != answer.end() && !it->is_null()) raw_url = it->is_string() ? it->get<std::string>() : it->dump();
  }
  const std::string url = _validate_drive_upload_url(raw_url, conn.drive_api_domain);

  // One client configuration serves every request of this package; no Authorization goes to the
  // upload host: the address alone names the session.
  HttpsFetchOptions base = _worker_opener(conn, LAB_TRANSFER_TIMEOUT);
  base.cancel_requested = nullptr;  // a request in flight finishes; the flag is read between chunks
  base.headers["Content-Type"] = "application/octet-stream";

  FdCloser in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw OSError(errno, path);

  // An empty file takes this path too and sends one empty PUT; the chunk loop would send nothing
  // for it. There is no retry here: a failure goes straight to the caller.
  if (size <= DRIVE_UPLOAD_CHUNK) {
    std::string whole(static_cast<std::size_t>(size), '\0');
    pread_all(in.fd, whole.data(), whole.size(), 0, path);
    HttpsFetchOptions opt = base;
    opt.method = "PUT";
    opt.data = std::move(whole);
    const HttpsResponse res = https_fetch_bytes(url, opt);
    if (res.status != 200 && res.status != 201)
      throw KestrixError("HTTP " + std::to_string(res.status) + " no upload de " + flat_name);
    return;
  }
  ChunkedUpload(conn, url, std::move(base), in.fd, path, size).run();
}

}  // namespace kestrix
