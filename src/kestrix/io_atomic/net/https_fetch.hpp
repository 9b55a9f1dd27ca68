#pragma once
// The one bounded web request of the program: https only (also after every redirect), every
// network wait bounded by a time-out, the whole call bounded by a deadline, the body capped,
// credentials never carried to another host.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

// The caller's cancel test answered true while a fetch was running.
class FetchCancelledError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

// The call outlasted its deadline (HttpsFetchOptions::deadline), however steadily data came in.
class FetchDeadlineError : public TimeoutError {
 public:
  using TimeoutError::TimeoutError;
};

inline constexpr const char* HTTPS_URL_INVALID_MESSAGE = "URL must be a valid HTTPS URL.";
inline constexpr double HTTPS_DEFAULT_TIMEOUT = 10.0;
inline constexpr long long HTTPS_DEFAULT_MAX_BYTES = 2097152;
inline constexpr int HTTPS_DEFAULT_MAX_REDIRECTS = 10;
// A call without a deadline of its own may take this many times its per-wait time-out.
inline constexpr double HTTPS_DEADLINE_FACTOR = 4.0;

// Trims white space at both ends and accepts only an address whose scheme is https (any letter
// case), that names a host, has no user name and no password, and holds no carriage return, line
// feed or space. Returns the trimmed text unchanged otherwise; raises InvalidArgumentError
// HTTPS_URL_INVALID_MESSAGE on refusal. Logs nothing.
std::string validate_https_url(std::string_view raw_url);

// The host name of `url` as the address check above reads it, in lower case ("" when it names
// none). Raises InvalidArgumentError HTTPS_URL_INVALID_MESSAGE for an address it cannot split.
std::string url_hostname(std::string_view url);

struct HttpsFetchOptions {
  // Request headers sent besides the client's own (a User-Agent naming the program). Names and
  // values must not hold line breaks or NUL.
  std::map<std::string, std::string> headers;
  // Request body, sent unchanged; none when absent.
  std::optional<std::string> data;
  // Request method, sent unchanged (must be an HTTP token).
  std::string method = "GET";
  // Seconds, for connecting and for every wait for data (not for the whole exchange).
  double timeout = HTTPS_DEFAULT_TIMEOUT;
  // Seconds the whole call may take, every redirect included, so a server that trickles a byte
  // now and then cannot hold it; 0: HTTPS_DEADLINE_FACTOR times `timeout`.
  double deadline = 0.0;
  // Body bytes per second that earn the call more time: every body byte received moves the
  // deadline 1/rate seconds later, so a long transfer that keeps this pace is never cut off while
  // a trickle still is. 0: the deadline stays where it is.
  double deadline_bytes_per_second = 0.0;
  // The largest body accepted (whether held or handed to `body_sink`).
  long long max_bytes = HTTPS_DEFAULT_MAX_BYTES;
  // PEM file of the certificate authorities to trust instead of the system's; empty: the system's.
  // Server certificate and host name are always verified.
  std::string ca_file;
  // Header names (any letter case) that hold credentials and are dropped when a redirect leads to
  // another origin, besides Authorization, Proxy-Authorization, Cookie, Api-Key and X-Api-Key.
  std::vector<std::string> secret_headers;
  // Redirects followed before the fetch gives up with an HttpStatusError.
  int max_redirects = HTTPS_DEFAULT_MAX_REDIRECTS;
  // When set, the body of a 2xx answer goes here piece by piece as it arrives (never held whole)
  // and HttpsResponse::body stays empty. A piece that would take the body past max_bytes is not
  // handed over: the fetch ends with the safety-cap error. An exception the sink throws ends the
  // fetch and reaches the caller unchanged.
  std::function<void(std::string_view)> body_sink;
  // When set, tested before every body piece and at least every 50 ms while the request waits;
  // true ends the fetch at once with FetchCancelledError (a stalled server cannot hold it).
  std::function<bool()> cancel_requested;
  // A final status outside 200-299 is returned in HttpsResponse instead of raised; its body is not
  // read. With the lab policy this includes a redirect that is not followed or has no target.
  bool return_any_status = false;
  // The lab's redirect policy instead of the general one: a refused target fails with
  // "Redirecionamento HTTPS não permitido: " + the check's text; POST + 301/302/303 becomes a GET
  // without body, Content-Type and Content-Length; GET and HEAD are repeated; anything else (POST
  // or PUT + 307/308, any PUT) is not followed; credentials go for good once the origin changes;
  // 4 visits of one target or 10 distinct targets end the chain. max_redirects does not apply.
  bool lab_redirect_policy = false;
};

struct HttpsResponse {
  int status = 200;   // within 200-299 unless return_any_status is set
  std::string body;   // exactly as received, at most max_bytes long (empty with a body_sink)
  std::map<std::string, std::string> headers;  // of the final answer; names in lower case
  std::string reason;  // the final answer's reason phrase
};

inline constexpr const char* HTTPS_REDIRECT_REFUSED_PREFIX = "Redirecionamento HTTPS não permitido: ";

// Fetches `url`. Every redirect target must pass validate_https_url. 301, 302 and 303 turn a
// POST (and 303 any method but HEAD) into a GET without body; 307 and 308 repeat the request.
// Raises:
//   InvalidArgumentError  address or redirect target refused (HTTPS_URL_INVALID_MESSAGE); body
//                         longer than max_bytes ("HTTPS response exceeded safety cap (N bytes).");
//                         unusable method, header, time-out or deadline
//   HttpStatusError       final status outside 200-299, a redirect without target, or too many
//                         redirects (status and "HTTP Error <code>: <reason>")
//   NetworkError          name resolution, connection, TLS (certificate included) or transfer
//                         failure, a connection time-out included
//   TimeoutError          a wait for the response or for body data outlasted `timeout`
//   FetchDeadlineError    (a TimeoutError) the call outlasted its deadline:
//                         "The HTTPS request outlasted its deadline (<seconds> s)."
//   FetchCancelledError   the cancel test answered true
// No partial body is returned on any failure; nothing is shared between calls.
HttpsResponse https_fetch_bytes(std::string_view url, const HttpsFetchOptions& options = {});

// The deadline in seconds that a call with `options` starts with (before any earned by its body).
double https_call_deadline(const HttpsFetchOptions& options);

}  // namespace kestrix
