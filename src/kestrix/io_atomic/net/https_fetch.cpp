/*
 * Performs an HTTPS request as a chain of single hops and decides after each answer whether to
 * follow a redirect. An address is read twice, by a splitter here and by curl's own parser, and
 * both must accept it before a connection is made. One clock runs across all hops, while each hop
 * has its own state that curl's callbacks fill in and perform_hop turns into a result or an
 * exception. Callbacks stop a transfer by setting a flag and returning a failure value, so those
 * flags are read before curl's result code. Two redirect loops share these parts: the general one
 * and the lab one.
 */
#include "kestrix/io_atomic/net/https_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "kestrix/app_info.hpp"
#include "kestrix/text/text_case.hpp"
#include "kestrix/io_atomic/paths/errors.hpp"

namespace kestrix {

namespace {

using Clock = std::chrono::steady_clock;

// Being noreturn, it can end a branch or a switch case without a return or break after it.
[[noreturn]] void refuse_url() { throw InvalidArgumentError(HTTPS_URL_INVALID_MESSAGE); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The components of an address, split by the generic URL rules: scheme, then an authority after
// "//" up to the first '/', '?' or '#', with the user part before its last '@' and the port after
// the host.
struct UrlSplit {
  // Stays empty when the text before the first ':' is no valid scheme, which validate_https_url
  // then refuses.
  std::string scheme;  // lower case
  bool has_authority = false;
  std::string netloc;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string hostname;  // lower case; empty when missing
};

UrlSplit split_url(std::string_view text) {
  // Tabs and line breaks are dropped and leading control characters skipped before splitting.
  std::string url;
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  for (char c : text.substr(start))
    if (c != '\t' && c != '\r' && c != '\n') url.push_back(c);

  UrlSplit out;
  std::string_view rest = url;
  const std::size_t colon = rest.find(':');
  // A colon at position 0 leaves no scheme, and requiring colon > 0 also makes rest[0] valid to
  // read.
  if (colon != std::string_view::npos && colon > 0 &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    const std::string_view cand = rest.substr(0, colon);
    const bool valid = std::all_of(cand.begin(), cand.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
             c == '.';
    });
    if (valid) {
      out.scheme = lower(cand);
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.substr(0, 2) == "//") {
    out.has_authority = true;
    // The search starts at 2 so that the two slashes opening the authority do not end it.
    const std::size_t end = rest.find_first_of("/?#", 2);
    out.netloc = std::string(rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    const bool open = out.netloc.find('[') != std::string::npos;
    const bool close = out.netloc.find(']') != std::string::npos;
    if (open != close) refuse_url();  // unbalanced bracket: the address cannot be split
  }
  // The last '@' divides, so "a@b@host" has the user part "a@b" and the host "host". Taking the
  // first one would report "b@host" as the host.
  const std::size_t at = out.netloc.rfind('@');
  std::string hostinfo = out.netloc;
  if (at != std::string::npos) {
    const std::string userinfo = out.netloc.substr(0, at);
    hostinfo = out.netloc.substr(at + 1);
    // Only the first colon separates: "u:a:b" gives the password "a:b". Without a colon the whole
    // part is the user name and the password stays absent, which differs from present but empty.
    const std::size_t pc = userinfo.find(':');
    out.username = userinfo.substr(0, pc);
    if (pc != std::string::npos) out.password = userinfo.substr(pc + 1);
  }
  if (const std::size_t lb = hostinfo.find('['); lb != std::string::npos) {
    const std::size_t rb = hostinfo.find(']', lb);
    // The balance test above only asks whether both brackets occur somewhere in the netloc. Here
    // the closing one must also follow the opening one within the host part.
    if (rb == std::string::npos) refuse_url();
    const std::string inside = hostinfo.substr(lb + 1, rb - lb - 1);
    // A bracketed host must be an IPv6 address (with an optional zone) or an IPvFuture form.
    const std::string addr = inside.substr(0, inside.find('%'));
    unsigned char buf[16];
    // inet_pton returns 1 only for a well-formed address. It gets the text before '%' because it
    // does not take a zone, while the hostname below keeps the zone.
    if (!(inside.size() > 1 && (inside[0] == 'v' || inside[0] == 'V')) && inet_pton(AF_INET6, addr.c_str(), buf) != 1)
      refuse_url();
    out.hostname = lower(inside);
  } else {
    out.hostname = lower(hostinfo.substr(0, hostinfo.find(':')));
  }
  return out;
}

std::once_flag g_curl_once;

// call_once makes concurrent first callers wait until curl's global set-up has finished. It must
// come before the other curl calls, so https_fetch_bytes calls it ahead of client_origin.
void ensure_curl() {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one curl URL handle. The handle is null when curl cannot allocate it, so client_origin
// tests it before use.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  // Copies the part and frees curl's buffer. A part that is absent and one that cannot be read
  // both come back as "".
  std::string part(CURLUPart what, unsigned flags = 0) const {
    char* p = nullptr;
    if (curl_url_get(h, what, &p, flags) != CURLUE_OK || p == nullptr) return {};
    std::string s(p);
    curl_free(p);
    return s;
  }
};

// Scheme, host and port as the client will use them; refuses an address that the client reads
// with a user or password, or without an https host, however the splitter above saw it.
std::string client_origin(const std::string& url) {
  CurlUrl u;
  if (u.h == nullptr || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) refuse_url();
  const std::string scheme = lower(u.part(CURLUPART_SCHEME));
  const std::string host = lower(u.part(CURLUPART_HOST));
  if (scheme != "https" || host.empty() || !u.part(CURLUPART_USER).empty() || !u.part(CURLUPART_PASSWORD).empty())
    refuse_url();
  return scheme + "://" + host + ":" + u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

bool is_tchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

// The length 3 is given explicitly because a view built from the bare literal would end at its NUL
// and never look for that character.
bool has_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// The deadline of one call, shared by all its hops: `seconds` from the start, and more for every
// body byte received when the caller grants time per byte.
struct CallClock {
  Clock::time_point start = Clock::now();
  double seconds = 0.0;
  double seconds_per_byte = 0.0;
  long long body_bytes = 0;

  bool passed(Clock::time_point now) const {
    const double allowed = seconds + static_cast<double>(body_bytes) * seconds_per_byte;
    return now - start > std::chrono::duration<double>(allowed);
  }
};

// %g drops trailing zeros, so 40.0 reads "40" and 2.5 reads "2.5" in the deadline message.
std::string seconds_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

// The state of one request (one hop of a possibly redirected fetch).
struct Hop {
  CURL* easy = nullptr;
  long long cap = 0;
  std::string body;
  long long sunk = 0;  // body bytes handed to the caller's sink
  bool over_cap = false;
  bool stopped_for_status = false;  // the response is not a success: its body is not wanted
  std::string reason;
  // Moved forward by headers, body pieces, a change in the transfer counters and the moment the
  // connection is first seen to stand. perform_hop measures the read time-out from here.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;
  const HttpsFetchOptions* opt = nullptr;
  std::map<std::string, std::string> headers;
  bool cancelled = false;
  // Points to the clock of the whole call, so bytes received in this hop also extend the time of
  // later hops.
  CallClock* clock = nullptr;
  bool deadline_passed = false;
  // An exception must not unwind through curl's C frames, so on_body parks it here and perform_hop
  // rethrows it once the transfer has ended.
  std::exception_ptr sink_error;
};

// The answer sticks: once the deadline is seen as passed, perform_hop finds the flag set whichever
// callback or loop step noticed it.
bool deadline_now(Hop* hop) {
  if (!hop->deadline_passed && hop->clock->passed(Clock::now())) hop->deadline_passed = true;
  return hop->deadline_passed;
}

// Once the caller's test has answered true it is not asked again. An empty function counts as no
// cancellation.
bool cancel_now(Hop* hop) {
  if (hop->cancelled) return true;
  if (hop->opt->cancel_requested && hop->opt->cancel_requested()) hop->cancelled = true;
  return hop->cancelled;
}

// Called by curl for each header line, status lines included. Returning the full length tells curl
// that the line was accepted.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t len = size * n;
  hop->last_activity = Clock::now();
  std::string_view line(data, len);
  if (line.substr(0, 5) == "HTTP/") {
    // Status line: "HTTP/1.1 404 Not Found"
    std::size_t sp = line.find(' ');
    std::size_t sp2 = sp == line.npos ? line.npos : line.find(' ', sp + 1);
    // A status line without a second space, such as "HTTP/2 200", has no reason phrase and leaves
    // it empty.
    std::string reason = sp2 == line.npos ? std::string() : std::string(line.substr(sp2 + 1));
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    hop->reason = reason;
    hop->headers.clear();  // a new answer (after an interim 1xx) starts its own header set
  } else if (const std::size_t colon = line.find(':'); colon != line.npos) {
    std::string value(line.substr(colon + 1));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    std::size_t b = 0;
    while (b < value.size() && (value[b] == ' ' || value[b] == '\t')) ++b;
    // Names are stored in lower case, so "Content-Type: text/html" is found under "content-type".
    // When a name is repeated, the last value replaces the earlier ones.
    hop->headers[lower(line.substr(0, colon))] = value.substr(b);
  }
  return len;
}

// Returning 0 for a piece that holds data makes curl end the transfer with CURLE_WRITE_ERROR. Each
// such exit first leaves a flag or a stored exception in the hop, from which perform_hop learns
// the real cause.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const size_t len = size * n;
  hop->last_activity = Clock::now();
  long code = 0;
  curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    hop->stopped_for_status = true;
    return 0;  // the body of a redirect or an error answer is never read
  }
  // Tested before the bytes are counted, so a piece that arrives after the deadline cannot earn
  // the time that would excuse it.
  if (cancel_now(hop) || deadline_now(hop)) return 0;
  hop->clock->body_bytes += static_cast<long long>(len);
  if (hop->opt->body_sink) {
    // Comparing with what is left avoids a sum that could overflow. With a cap of 100 and 90 bytes
    // sunk, a piece of 10 still goes through and a piece of 11 ends the fetch.
    if (static_cast<long long>(len) > hop->cap - hop->sunk) {
      hop->over_cap = true;
      return 0;  // the piece that passes the cap is not handed over; the rest is never read
    }
    hop->sunk += static_cast<long long>(len);
    try {
      hop->opt->body_sink(std::string_view(data, len));
    } catch (...) {
      hop->sink_error = std::current_exception();
      return 0;
    }
    return len;
  }
  // Hold at most cap + 1 bytes: one byte past the cap tells an over-long body from an exact one.
  const long long limit = std::max(1LL, hop->cap) + 1;
  // With a cap of 10 and 8 bytes held, the limit is 11 and the room 3. A piece of 2 ends exactly
  // at the cap and is accepted; from a piece of 16 only 3 bytes are copied, and size 11 marks the
  // body as too long.
  const long long room = limit - static_cast<long long>(hop->body.size());
  const size_t take = static_cast<size_t>(std::min<long long>(room, static_cast<long long>(len)));
  hop->body.append(data, take);
  if (static_cast<long long>(hop->body.size()) > hop->cap) {
    hop->over_cap = true;
    return 0;  // closes the connection; the rest of the body is never read
  }
  return len;
}

// Curl calls this even while no data moves, and a nonzero return aborts the transfer. Counting
// sent bytes as activity keeps a long upload from running into the read time-out while the server
// is still silent.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* hop = static_cast<Hop*>(user);
  if (dlnow != hop->last_dl || ulnow != hop->last_ul) {
    hop->last_dl = dlnow;
    hop->last_ul = ulnow;
    hop->last_activity = Clock::now();
  }
  return cancel_now(hop) || deadline_now(hop) ? 1 : 0;
}

// What the next hop sends. The redirect loops change it in place, so a header or body removed for
// one hop stays removed for the following ones.
struct HopRequest {
  std::string url;
  std::string method;
  std::optional<std::string> data;
  std::map<std::string, std::string> headers;
};

struct HopResult {
  long status = 0;
  std::string reason;
  std::string body;
  // The absolute address curl would have followed, or empty when the answer names none.
  std::string redirect_url;
  std::map<std::string, std::string> headers;
};

// Runs one request and follows no redirect. An HTTP error status is returned as a normal result
// for the caller to judge; exceptions stand for a cancel, a time limit, the body cap, a sink error
// or a failed transfer. The hop, the error buffer, the header list and req are used by curl
// through pointers and must outlive the transfer.
HopResult perform_hop(const HopRequest& req, const HttpsFetchOptions& opt, CallClock& clock) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw NetworkError("cannot create an HTTPS client");
  CURL* e = easy.get();
  Hop hop;
  hop.easy = e;
  hop.cap = opt.max_bytes;
  hop.opt = &opt;
  hop.clock = &clock;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // The floor of 1 ms matters because curl reads a connect time-out of 0 as its own default. A
  // time-out of 0.0004 s rounds to 0 and becomes 1.
  const long timeout_ms = std::max(1L, static_cast<long>(std::llround(opt.timeout * 1000.0)));
  const std::string user_agent = std::string(APP_NAME) + "/" + std::string(APP_VERSION_NUMBER);

  Slist headers;
  for (const auto& [name, value] : req.headers) {
    // Curl takes "Name:" as an order to leave that header out; "Name;" is its form for sending the
    // header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw NetworkError("cannot build the request headers");
    // Appending returns the head of the same list, so ownership is released before the reset. A
    // plain reset would free the nodes that next still points to.
    headers.release();
    headers.reset(next);
  }
  if (req.data) {
    // The body goes at once: no wait for a "100 Continue" that some servers never send.
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (next == nullptr) throw NetworkError("cannot build the request headers");
    headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Curl must not follow redirects itself, since the loops above this function check each target
  // and strip credentials before the next hop.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opt.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opt.ca_file.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  // Despite the name, 0 turns progress reports on; without it curl would not call on_progress.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (req.data) {
    // The explicit size lets a body with NUL bytes go out whole. Curl does not copy the data set
    // on the next line, so req.data has to stay unchanged until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.data->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.data->data());
  } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    // A body-carrying method without a body still announces its empty length.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  }
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET" || req.data) {
    // This replaces only the method word. A GET with a body needs it too, because setting
    // POSTFIELDS would otherwise make curl send POST.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  curl_multi_add_handle(multi.get(), e);
  bool read_timed_out = false;
  bool connected = false;
  int running = 1;
  while (true) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) break;
    if (cancel_now(&hop) || deadline_now(&hop)) break;
    // Sleeps until there is socket activity or 50 ms have gone by, so the cancel and deadline
    // tests above come round even when the server is silent.
    curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    // Once the connection stands, every wait for data is bounded by the time-out; before that the
    // client's connect time-out applies.
    curl_off_t appconnect = 0;
    curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &appconnect);
    const auto now = Clock::now();
    // The read wait starts afresh when the TLS handshake is first seen as done. With a time-out of
    // 10 s, a connection that took 8 s still leaves 10 s for the first answer byte.
    if (appconnect > 0 && !connected) {
      connected = true;
      hop.last_activity = now;
    }
    if (connected && now - hop.last_activity > std::chrono::milliseconds(timeout_ms)) {
      read_timed_out = true;
      break;
    }
  }
  CURLcode rc = CURLE_OK;
  int left = 0;
  // A finished transfer reports its result only through this message queue. After a cancel,
  // deadline or read time-out noticed in the loop there may be no such message, and the tests
  // below decide instead.
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  char* redirect = nullptr;
  curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &redirect);
  HopResult out;
  // The string belongs to the easy handle, so it is copied while the handle still lives.
  if (redirect != nullptr) out.redirect_url = redirect;
  curl_off_t appconnect = 0;
  curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &appconnect);
  curl_multi_remove_handle(multi.get(), e);

  // These tests come before the one on rc because a stop from a callback also shows up as a curl
  // error; tested later, a cancel or an over-long body would be reported as a network failure. The
  // caller's own exception takes precedence over the rest.
  if (hop.sink_error) std::rethrow_exception(hop.sink_error);
  if (hop.cancelled) throw FetchCancelledError("The request was cancelled.");
  if (hop.deadline_passed)
    throw FetchDeadlineError("The HTTPS request outlasted its deadline (" + seconds_text(clock.seconds) + " s).");
  if (read_timed_out) throw TimeoutError("The read operation timed out");
  if (hop.over_cap)
    throw InvalidArgumentError("HTTPS response exceeded safety cap (" + std::to_string(opt.max_bytes) + " bytes).");
  // on_body broke the transfer off itself after a status outside 200-299, so this write error is
  // an answer and not a failure.
  const bool stopped_on_purpose = rc == CURLE_WRITE_ERROR && hop.stopped_for_status;
  if (rc != CURLE_OK && !stopped_on_purpose) {
    const std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    switch (rc) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        refuse_url();
      case CURLE_OPERATION_TIMEDOUT:
        // A nonzero appconnect means that the handshake had finished, so the wait was for data;
        // otherwise connecting took too long, which counts as a network error.
        if (appconnect > 0) throw TimeoutError(why);
        throw NetworkError(why);
      default:
        throw NetworkError(why);
    }
  }
  out.status = status;
  out.reason = hop.reason;
  out.body = std::move(hop.body);
  out.headers = std::move(hop.headers);
  return out;
}

// Both sides are lowered before comparing, so an entry "X-Session" in secret_headers also matches
// a request header "x-session".
bool is_credential_header(const std::string& name, const HttpsFetchOptions& opt) {
  static const char* const builtin[] = {"authorization", "proxy-authorization", "cookie", "api-key", "x-api-key"};
  const std::string n = lower(name);
  for (const char* b : builtin)
    if (n == b) return true;
  for (const auto& s : opt.secret_headers)
    if (n == lower(s)) return true;
  return false;
}

[[noreturn]] void raise_status(long status, const std::string& reason) {
  throw HttpStatusError(static_cast<int>(status), "HTTP Error " + std::to_string(status) + ": " + reason);
}

// Hands the predicate the lower-case name, so its literals must be lower case. Erasing returns the
// next element, which keeps the loop's iterator valid.
void erase_headers(std::map<std::string, std::string>& headers,
                   const std::function<bool(const std::string& lower_name)>& drop) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (drop(lower(it->first)))
      it = headers.erase(it);
    else
      ++it;
  }
}

HttpsResponse fetch_lab_chain(HopRequest req, std::string origin, const HttpsFetchOptions& options,
                              CallClock& clock);

}  // namespace

std::string validate_https_url(std::string_view raw_url) {
  const std::string trimmed(unicode_strip(raw_url));
  const UrlSplit parts = split_url(trimmed);
  if (parts.scheme != "https") refuse_url();
  if (parts.hostname.empty()) refuse_url();
  if (parts.username && !parts.username->empty()) refuse_url();
  if (parts.password && !parts.password->empty()) refuse_url();
  if (trimmed.find_first_of("\r\n ") != std::string::npos) refuse_url();
  return trimmed;
}

std::string url_hostname(std::string_view url) { return split_url(url).hostname; }

double https_call_deadline(const HttpsFetchOptions& options) {
  return options.deadline > 0.0 ? options.deadline : HTTPS_DEADLINE_FACTOR * options.timeout;
}

// Settles every option before the first connection, then runs hops until an answer is final. The
// clock is created first, so checking and each later hop draw on the same allowance.
HttpsResponse https_fetch_bytes(std::string_view url, const HttpsFetchOptions& options) {
  CallClock clock;
  HopRequest req;
  req.url = validate_https_url(url);
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // refused as well.
  if (!(options.timeout > 0.0) || !std::isfinite(options.timeout))
    throw InvalidArgumentError("timeout must be a positive number of seconds");
  if (!(options.deadline >= 0.0) || !std::isfinite(options.deadline))
    throw InvalidArgumentError("deadline must be a positive number of seconds, or 0");
  if (!(options.deadline_bytes_per_second >= 0.0) || !std::isfinite(options.deadline_bytes_per_second))
    throw InvalidArgumentError("deadline_bytes_per_second must not be negative");
  clock.seconds = https_call_deadline(options);
  if (options.deadline_bytes_per_second > 0.0) clock.seconds_per_byte = 1.0 / options.deadline_bytes_per_second;
  if (!is_token(options.method)) throw InvalidArgumentError("invalid HTTP method");
  for (const auto& [name, value] : options.headers) {
    // A line break in a value would start another header line in the request, and a NUL would cut
    // the text where it is passed on as a C string.
    if (!is_token(name) || has_line_break_or_nul(value)) throw InvalidArgumentError("invalid HTTP header");
  }
  ensure_curl();
  req.method = options.method;
  req.data = options.data;
  req.headers = options.headers;
  std::string origin = client_origin(req.url);
  if (options.lab_redirect_policy) return fetch_lab_chain(std::move(req), std::move(origin), options, clock);

  for (int redirects = 0;; ++redirects) {
    HopResult res = perform_hop(req, options, clock);
    const long code = res.status;
    const bool is_redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (!is_redirect) {
      if ((code < 200 || code > 299) && !options.return_any_status) raise_status(code, res.reason);
      return HttpsResponse{static_cast<int>(code), std::move(res.body), std::move(res.headers), res.reason};
    }
    // Raised even with return_any_status, unlike in the lab chain, where such an answer ends as an
    // ordinary final status.
    if (res.redirect_url.empty()) raise_status(code, res.reason);
    validate_https_url(res.redirect_url);  // refuses a redirect to http or to any other unsafe target
    // With max_redirects = 2, two redirects are followed and a third redirect answer ends the
    // fetch.
    if (redirects >= options.max_redirects)
      throw HttpStatusError(static_cast<int>(code), "HTTP Error " + std::to_string(code) +
                                                        ": too many redirects (" +
                                                        std::to_string(options.max_redirects) + ")");
    const std::string next_origin = client_origin(res.redirect_url);
    if (next_origin != origin) {
      // Credentials belong to the origin they were given for; another host never sees them.
      for (auto it = req.headers.begin(); it != req.headers.end();) {
        const std::string n = lower(it->first);
        if (is_credential_header(it->first, options) || n == "host")
          it = req.headers.erase(it);
        else
          ++it;
      }
      origin = next_origin;
    }
    // A 303 turns a PUT into a GET, while a 302 leaves it a PUT with its body. HEAD keeps its
    // method in every case.
    const bool to_get = (code == 303 && req.method != "HEAD") || ((code == 301 || code == 302) && req.method == "POST");
    if (to_get) {
      req.method = "GET";
      req.data.reset();
      for (auto it = req.headers.begin(); it != req.headers.end();) {
        const std::string n = lower(it->first);
        if (n == "content-type" || n == "content-length")
          it = req.headers.erase(it);
        else
          ++it;
      }
    }
    req.url = res.redirect_url;
  }
}

namespace {

// Differs from the general loop in what it follows and how it stops: the limit comes from the
// targets already visited, and a redirect it does not follow becomes the final answer. req is
// taken by value, so changes to it last for this chain only.
HttpsResponse fetch_lab_chain(HopRequest req, std::string origin, const HttpsFetchOptions& options,
                              CallClock& clock) {
  std::map<std::string, int> visited;  // redirect targets of this chain and how often each was reached
  while (true) {
    HopResult res = perform_hop(req, options, clock);
    const long code = res.status;
    const bool is_redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    // Moves the body and headers out of res, so it may run only once per hop and its result must
    // be returned at once.
    auto finish = [&]() -> HttpsResponse {
      if ((code < 200 || code > 299) && !options.return_any_status) raise_status(code, res.reason);
      return HttpsResponse{static_cast<int>(code), std::move(res.body), std::move(res.headers), res.reason};
    };
    // A 3xx without a target is no redirect: it ends here with its status.
    if (!is_redirect || res.redirect_url.empty()) return finish();
    std::string target;
    try {
      target = validate_https_url(res.redirect_url);
    } catch (const InvalidArgumentError& e) {
      throw InvalidArgumentError(std::string(HTTPS_REDIRECT_REFUSED_PREFIX) + e.what());
    }
    const bool repeat = req.method == "GET" || req.method == "HEAD";
    const bool as_get = req.method == "POST" && (code == 301 || code == 302 || code == 303);
    if (!repeat && !as_get) return finish();  // POST + 307/308 and any PUT are not followed
    const auto seen = visited.find(target);
    // Tested before this visit is counted: a target may be reached four times and the fifth
    // attempt fails. Once ten distinct targets are recorded, any further redirect ends the chain,
    // even one to a known target.
    if ((seen != visited.end() && seen->second >= 4) || visited.size() >= 10) {
      throw HttpStatusError(static_cast<int>(code), "HTTP Error " + std::to_string(code) + ": " + res.reason +
                                                        " (redirect loop)");
    }
    ++visited[target];
    if (as_get) {
      req.method = "GET";
      req.data.reset();
      erase_headers(req.headers, [](const std::string& n) { return n == "content-type" || n == "content-length"; });
    }
    const std::string next_origin = client_origin(target);
    if (next_origin != origin) {
      // Removed from the request itself, so a later hop back to the first origin stays without them.
      erase_headers(req.headers, [&](const std::string& n) { return is_credential_header(n, options) || n == "host"; });
      origin = next_origin;
    }
    req.url = target;
  }
}

}  // namespace

}  // namespace kestrix
