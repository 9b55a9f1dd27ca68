#pragma once
// The one bounded web request of the program: https only (also after every redirect), every
// network wait bounded by a time-out, the body capped, credentials never carried to another host.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/io_atomic/errors.hpp"

namespace kestrix {

// The caller's cancel test answered true while a fetch was running.
class FetchCancelledError : public KestrixError {
 public:
  using KestrixError::KestrixError;
};

inline constexpr const char* HTTPS_URL_INVALID_MESSAGE = "URL must be a valid HTTPS URL.";
inline constexpr double HTTPS_DEFAULT_TIMEOUT = 10.0;
inline constexpr long long HTTPS_DEFAULT_MAX_BYTES = 2097152;
inline constexpr int HTTPS_DEFAULT_MAX_REDIRECTS = 10;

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
  // The largest body accepted.
  long long max_bytes = HTTPS_DEFAULT_MAX_BYTES;
  // PEM file of the certificate authorities to trust instead of the system's; empty: the system's.
  // Server certificate and host name are always verified.
  std::string ca_file;
  // Header names (any letter case) that hold credentials and are dropped when a redirect leads to
  // another origin, besides Authorization, Proxy-Authorization, Cookie, Api-Key and X-Api-Key.
  std::vector<std::string> secret_headers;
  // Redirects followed before the fetch gives up with an HttpStatusError.
  int max_redirects = HTTPS_DEFAULT_MAX_REDIRECTS;
  // When set, the body of a 2xx answer goes here piece by piece as it arrives (never held whole,
  // max_bytes does not apply) and HttpsResponse::body stays empty. An exception it throws ends
  // the fetch and reaches the caller unchanged.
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
//                         unusable method, header or time-out
//   HttpStatusError       final status outside 200-299, a redirect without target, or too many
//                         redirects (status and "HTTP Error <code>: <reason>")
//   NetworkError          name resolution, connection, TLS (certificate included) or transfer
//                         failure, a connection time-out included
//   TimeoutError          a wait for the response or for body data outlasted `timeout`
//   FetchCancelledError   the cancel test answered true
// No partial body is returned on any failure; nothing is shared between calls.
HttpsResponse https_fetch_bytes(std::string_view url, const HttpsFetchOptions& options = {});

}  // namespace kestrix
