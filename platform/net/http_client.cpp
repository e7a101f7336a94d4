// The production `httpDoer` on libcurl. Each request runs on a lane taken from a small pool: a
// multi handle, so connections stay open between requests of the same thread, and the easy
// handle that runs on it, reset rather than made anew; DNS answers and TLS sessions are shared
// by all lanes. The transfer loop wakes often enough to notice a cancelled or expired request
// context within a few tens of milliseconds.
#include "platform/net/curl_lib.h"
#include "platform/net/curl_options.h"
#include "platform/net/http.h"
#include "platform/net/http_proxy.h"
#include "platform/text/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexactl::platform {

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return "";
}

std::string readAll(const HttpBodySource& source) {
  std::string out;
  out.resize_and_overwrite(static_cast<std::size_t>(source.size()), [&](char* p, std::size_t n) {
    auto reader = source.open();
    std::size_t got = 0;
    while (got < n) {
      std::size_t k = reader->read(p + got, n - got);
      if (k == 0) break;
      got += k;
    }
    return got;
  });
  return out;
}

namespace {

// How often the transfer loop looks at the request context while libcurl waits on sockets.
constexpr int kCancelPollMs = 20;
// Idle lanes kept for reuse; more only exist while more threads send at once.
constexpr std::size_t kMaxPooledLanes = 8;

// "Post", "Get", "Delete": the operation word of transport error texts.
std::string operationName(std::string_view method) {
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return c > 0x20 && c < 0x7f && c != ':'; });
}

bool validHeaderValue(std::string_view value) {
  // CR and LF would let a value start a header of its own.
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// One transfer's receiving side.
struct Sink {
  std::size_t limit = 0;
  bool truncated = false;
  std::string body;
  HttpHeaders headers;
  // Requests sent so far in this transfer (redirect hops and resends included), whether the
  // last of them got the start of an answer, and whether libcurl tried to send one again.
  int sends = 0;
  bool answered = false;
  bool resent = false;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t len = size * n;
  std::size_t room = sink->limit - std::min(sink->limit, sink->body.size());
  if (len > room) {
    // Keep what fits and stop the transfer: the caller only asked for this much.
    sink->body.append(data, room);
    sink->truncated = true;
    return 0;
  }
  sink->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) or redirect response came before; only the
    // final response's headers are reported.
    sink->answered = true;
    sink->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    sink->headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return size * n;
}

// Called before each request of a transfer goes out. When a reused connection closes after
// the request went out and before any byte of an answer came back, libcurl sends the request
// once more on a fresh connection, at once and on its own. The caller alone decides whether a
// request may go out twice (and after which pause), so that second send is refused here: the
// transfer ends as the transport failure it is.
int onPrereq(void* user, char*, char*, int, int) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->sends > 0 && !sink->answered) {
    sink->resent = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++sink->sends;
  sink->answered = false;
  return CURL_PREREQFUNC_OK;
}

// One transfer's sending side for a body made while it is sent: a pass over the source,
// begun again whenever libcurl goes back to the start (a redirect that resends the body).
struct Feed {
  const HttpBodySource* source = nullptr;
  std::unique_ptr<HttpBodySource::Reader> reader;
};

size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* feed = static_cast<Feed*>(user);
  if (!feed->reader) feed->reader = feed->source->open();
  return feed->reader->read(buf, size * n);
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* feed = static_cast<Feed*>(user);
  // Only a rewind to the start is ever asked for; anything else libcurl can do without.
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  feed->reader.reset();
  return CURL_SEEKFUNC_OK;
}

// Owners of libcurl handles, so that every handle is freed on every path.
struct EasyFree {
  void operator()(CURL* e) const { boundCurlLib().easy_cleanup(e); }
};
struct MultiFree {
  void operator()(CURLM* m) const { boundCurlLib().multi_cleanup(m); }
};
struct ShareFree {
  void operator()(CURLSH* s) const { boundCurlLib().share_cleanup(s); }
};
struct ListFree {
  void operator()(curl_slist* l) const { boundCurlLib().slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using MultiHandle = std::unique_ptr<CURLM, MultiFree>;
using ShareHandle = std::unique_ptr<CURLSH, ShareFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// Appends `line` to `list`; false (the list unchanged) when libcurl could not allocate.
bool appendHeader(HeaderList& list, const std::string& line) {
  curl_slist* grown = boundCurlLib().slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// Where one request runs. A lane is used by one request at a time; what it remembers of the
// last request spares the next one to the same endpoint the same work.
struct Lane {
  MultiHandle multi;  // keeps the lane's connections open between requests
  EasyHandle easy;    // goes before `multi`, from which it is always removed between requests
  // The headers of the last request as given, and the list made from them.
  HttpHeaders headers;
  HeaderList headerList;
  bool haveHeaders = false;
  // The last URL sent here and the proxy chosen for it.
  std::string proxyURL;
  std::string proxy;
  bool haveProxy = false;
  char errors[CURL_ERROR_SIZE] = {0};
};

class CurlClient final : public httpDoer {
 public:
  // Needs the library bound (`curlLib` succeeded).
  explicit CurlClient(HttpClientOptions options) : options_(options) {
    // Without a share each request resolves names and negotiates TLS sessions afresh, which
    // is slower but correct; a failed allocation here is therefore not fatal.
    share_.reset(c_.share_init());
    if (share_) {
      c_.share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CurlClient::lock);
      c_.share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
      c_.share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
      c_.share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      c_.share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }

  // Pooled lanes (and the connections they keep) go before the share they use.
  ~CurlClient() override { idle_.clear(); }

  Result<HttpResponse> Do(const HttpRequest& req) override;

  // Makes a lane ready for the first request, so that it does not pay for setting up the
  // handles (and the resolver's reading of the system's configuration).
  void warm() { LaneLease lease = takeLane(); }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlClient*>(user)->locks_[index(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlClient*>(user)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    return static_cast<std::size_t>(data) % kLockSlots;
  }

  // A lane from the pool (or a new one; null when libcurl cannot make one), which goes back to
  // the pool when the lease ends.
  struct LaneLease {
    CurlClient* owner;
    std::unique_ptr<Lane> lane;
    ~LaneLease() {
      if (lane) owner->giveBack(std::move(lane));
    }
  };
  LaneLease takeLane() {
    {
      std::lock_guard g(poolMu_);
      if (!idle_.empty()) {
        std::unique_ptr<Lane> lane = std::move(idle_.back());
        idle_.pop_back();
        return {this, std::move(lane)};
      }
    }
    auto lane = std::make_unique<Lane>();
    lane->multi.reset(c_.multi_init());
    lane->easy.reset(c_.easy_init());
    if (!lane->multi || !lane->easy) lane.reset();
    return {this, std::move(lane)};
  }
  void giveBack(std::unique_ptr<Lane> lane) {
    std::lock_guard g(poolMu_);
    if (idle_.size() < kMaxPooledLanes) idle_.push_back(std::move(lane));
  }

  // The proxy for `url`, from the lane's memory when it sent to the same URL last.
  const std::string& proxyFor(Lane& lane, const std::string& url) const {
    if (!lane.haveProxy || lane.proxyURL != url) {
      lane.proxy = proxyForURL(url, proxies_);
      lane.proxyURL = url;
      lane.haveProxy = true;
    }
    return lane.proxy;
  }

  static constexpr std::size_t kLockSlots = CURL_LOCK_DATA_LAST;
  const CurlLib& c_ = boundCurlLib();
  HttpClientOptions options_;
  ShareHandle share_;
  std::mutex locks_[kLockSlots];
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Lane>> idle_;
  // Read once, as the proxy settings below are.
  CurlTrust trust_ = environmentTrust(c_);
  // Read once: the environment of a process does not change under a running command. The
  // lower-case variables win over the upper-case ones for every scheme alike.
  ProxySettings proxies_ = environmentProxySettings();
};

Result<HttpResponse> CurlClient::Do(const HttpRequest& req) {
  std::string op = operationName(req.method);
  auto failure = [&](std::string_view reason) {
    return fail(Error(fmt::format("{} \"{}\": {}", op, req.url, reason)));
  };
  if (auto err = req.context.err()) {
    return fail(Error(fmt::format("{} \"{}\": {}", op, req.url, err->message()), *err));
  }

  const auto noMemory = [&] { return failure("cannot set up the request: out of memory"); };
  LaneLease lease = takeLane();
  if (!lease.lane) return noMemory();
  Lane& lane = *lease.lane;
  // Requests of one kind carry the same headers: their list is made once per lane.
  if (!lane.haveHeaders || lane.headers != req.headers) {
    lane.haveHeaders = false;
    HeaderList headerList;
    bool hasContentType = false;
    for (const auto& [name, value] : req.headers) {
      if (!validHeaderName(name))
        return failure(fmt::format("invalid header field name \"{}\"", name));
      if (!validHeaderValue(value)) {
        return failure(fmt::format("invalid header field value for \"{}\"", name));
      }
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      if (!appendHeader(headerList, line)) return noMemory();
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower == "content-type") hasContentType = true;
    }
    // Only what the caller asked for goes out: no "Accept: */*", no form content type on a
    // bare POST, and no "Expect: 100-continue" pause before large bodies.
    for (const char* off : {"Accept:", "Expect:", "Content-Type:"}) {
      if (std::string_view(off) == "Content-Type:" && hasContentType) continue;
      if (!appendHeader(headerList, off)) return noMemory();
    }
    lane.headerList = std::move(headerList);
    lane.headers = req.headers;
    lane.haveHeaders = true;
  }

  Sink sink;
  sink.limit = req.maxBodyBytes;
  // The handle outlives this call, so the text of its errors lives in the lane.
  char* errbuf = lane.errors;
  errbuf[0] = '\0';

  // The lane's easy handle starts from libcurl's defaults again, keeping only its caches.
  CURL* easy = lane.easy.get();
  c_.easy_reset(easy);
  c_.easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  c_.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (share_) c_.easy_setopt(easy, CURLOPT_SHARE, share_.get());
  c_.easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  c_.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  c_.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c_.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  c_.easy_setopt(easy, CURLOPT_MAXREDIRS, options_.maxRedirects);
  c_.easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  c_.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // The proxy is chosen here rather than by libcurl, so that the lower-case variables win over
  // upper-case ones for every scheme alike.
  applyTrustAndProxy(c_, easy, trust_, proxyFor(lane, req.url));
  // A proxy's answer to CONNECT is no header of the response.
  c_.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  c_.easy_setopt(easy, CURLOPT_HTTPHEADER, lane.headerList.get());
  c_.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  c_.easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  c_.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  c_.easy_setopt(easy, CURLOPT_HEADERDATA, &sink);
  c_.easy_setopt(easy, CURLOPT_PREREQFUNCTION, &onPrereq);
  c_.easy_setopt(easy, CURLOPT_PREREQDATA, &sink);

  // POST through CURLOPT_POST (not a custom verb) so that 301/302/303 turn it into a GET
  // on redirect while 307/308 resend it whole.
  static const std::string kEmpty;
  const std::string& body = req.body ? *req.body : kEmpty;
  Feed feed;
  if (req.bodySource) {
    if (req.method != "POST" || req.body) {
      return failure("a body made while it is sent goes with a POST and no other body");
    }
    feed.source = req.bodySource.get();
    c_.easy_setopt(easy, CURLOPT_POST, 1L);
    c_.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(req.bodySource->size()));
    c_.easy_setopt(easy, CURLOPT_READFUNCTION, &onRead);
    c_.easy_setopt(easy, CURLOPT_READDATA, &feed);
    c_.easy_setopt(easy, CURLOPT_SEEKFUNCTION, &onSeek);
    c_.easy_setopt(easy, CURLOPT_SEEKDATA, &feed);
  } else if (req.method == "GET" && !req.body) {
    c_.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    c_.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    c_.easy_setopt(easy, CURLOPT_POST, 1L);
    c_.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    c_.easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  } else {
    c_.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.body) {
      c_.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      c_.easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }

  CURLM* multi = lane.multi.get();
  auto started = Clock::now();
  if (c_.multi_add_handle(multi, easy) != CURLM_OK) return noMemory();
  std::optional<Error> cancelled;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = c_.multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      result = CURLE_RECV_ERROR;
      std::snprintf(errbuf, CURL_ERROR_SIZE, "%s", c_.multi_strerror(mc));
      break;
    }
    int pending = 0;
    while (CURLMsg* msg = c_.multi_info_read(multi, &pending)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (auto err = req.context.err()) {
      cancelled = err;
      break;
    }
    c_.multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
  }

  long status = 0;
  c_.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  c_.multi_remove_handle(multi, easy);

  if (cancelled) {
    return fail(Error(fmt::format("{} \"{}\": {}", op, req.url, cancelled->message()), *cancelled));
  }
  if (result == CURLE_WRITE_ERROR && sink.truncated) result = CURLE_OK;
  // Worded as the same close on a fresh connection is.
  if (sink.resent) return failure("Empty reply from server");
  if (result != CURLE_OK) {
    if (result == CURLE_TOO_MANY_REDIRECTS) {
      return failure(fmt::format("stopped after {} redirects", options_.maxRedirects));
    }
    // libcurl words a time-out in terms of the current hop ("after 63 milliseconds" at the end
    // of a redirect chain); when the overall limit is what ran out, say so instead.
    if (result == CURLE_OPERATION_TIMEDOUT &&
        Clock::now() - started >= options_.timeout - std::chrono::milliseconds(50)) {
      return failure(fmt::format("request timed out after {}", formatDuration(options_.timeout)));
    }
    std::string reason = errbuf[0] ? std::string(errbuf) : c_.easy_strerror(result);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return failure(reason);
  }
  HttpResponse resp;
  resp.status = static_cast<int>(status);
  resp.headers = std::move(sink.headers);
  resp.body = std::move(sink.body);
  return resp;
}

}  // namespace

namespace {

// Defers libcurl's (and with it the TLS library's) global set-up to the first request, so that
// commands that never talk to the service (help, version, login) start without paying for it.
class LazyClient final : public httpDoer {
 public:
  explicit LazyClient(HttpClientOptions options) : options_(options) {}

  Result<HttpResponse> Do(const HttpRequest& req) override {
    // The library itself is loaded here too, so a missing one fails the request, not the start.
    if (auto lib = curlLib(); !lib) {
      return fail(Error(
          fmt::format("{} \"{}\": {}", operationName(req.method), req.url, lib.error().message()),
          lib.error()));
    }
    std::call_once(once_, [this] { impl_ = std::make_unique<CurlClient>(options_); });
    return impl_->Do(req);
  }

  // Loading the library and its dependencies, and setting up the client and a lane, cost more
  // than a small request itself; the first `Do` waits for a set-up already under way rather
  // than starting another.
  void prepare() override {
    if (!curlLib()) return;
    std::call_once(once_, [this] { impl_ = std::make_unique<CurlClient>(options_); });
    impl_->warm();
  }

 private:
  HttpClientOptions options_;
  std::once_flag once_;
  std::unique_ptr<CurlClient> impl_;
};

}  // namespace

std::unique_ptr<httpDoer> newHttpClient(HttpClientOptions options) {
  return std::make_unique<LazyClient>(options);
}

}  // namespace vexactl::platform
