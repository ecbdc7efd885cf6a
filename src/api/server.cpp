#include "api/server.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "core/embedded.h"
#include "core/format.h"
#include "core/utf8.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/random.h"

// The embedded page (generated from ui/ at build time).
const std::vector<tallox::EmbeddedFile>& uiFiles();

namespace tallox {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kForbidden = "forbidden\n";
constexpr std::string_view kNotFound = "404 page not found\n";
constexpr const char* kPlain = "text/plain; charset=utf-8";
constexpr const char* kJSON = "application/json; charset=utf-8";

// One answer, complete before the first byte is written.
struct Answer {
  unsigned status = 200;
  std::string type;
  std::string body;         // built for this answer, or
  std::string_view fixed;   // a text that outlives it (page files, fixed texts)
  bool noStore = false;     // Cache-Control: no-store
  std::string disposition;  // Content-Disposition of a download
};

Answer plainText(unsigned status, std::string_view text) {
  Answer a;
  a.status = status;
  a.type = kPlain;
  a.fixed = text;
  return a;
}

Answer jsonAnswer(unsigned status, const Json& value) {
  Answer a;
  a.status = status;
  a.type = kJSON;
  a.body = dumpJSON(value, -1) + "\n";
  a.noStore = true;
  return a;
}

Answer errorAnswer(const std::string& message) {
  Json err = Json::object();
  err["error"] = message;
  return jsonAnswer(400, err);
}

std::string contentType(const std::string& name) {
  auto dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

// A Content-Disposition value for a download: the plain form for simple
// names and the RFC 5987 form for every other character.
std::string attachment(const std::string& name) {
  std::string plain, encoded;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    bool simple = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
    plain += simple ? static_cast<char>(c) : '_';
    if (simple) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

Answer staticFile(const std::string& path, const std::string& method) {
  if (method != "GET" && method != "HEAD") return plainText(404, kNotFound);
  std::string name = path == "/" ? "index.html" : path.substr(1);
  for (const EmbeddedFile& f : uiFiles()) {
    if (f.name == name) {
      Answer a;
      a.type = contentType(name);
      a.fixed = f.data;
      a.noStore = true;
      return a;
    }
  }
  return plainText(404, kNotFound);
}

// Hands an answer to the connection; the library writes status line, headers
// and body together.
MHD_Result queue(MHD_Connection* c, Answer a) {
  MHD_Response* r = nullptr;
  if (a.fixed.data() != nullptr) {
    r = MHD_create_response_from_buffer(a.fixed.size(), const_cast<char*>(a.fixed.data()),
                                        MHD_RESPMEM_PERSISTENT);
  } else {
    auto* body = new std::string(std::move(a.body));
    r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
    if (!r) delete body;
  }
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", a.type.c_str());
  if (a.noStore) MHD_add_response_header(r, "Cache-Control", "no-store");
  if (!a.disposition.empty()) {
    MHD_add_response_header(r, "Content-Disposition", a.disposition.c_str());
  }
  MHD_Result ok = MHD_queue_response(c, a.status, r);
  MHD_destroy_response(r);
  return ok;
}

const char* header(MHD_Connection* c, const char* name) {
  return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

}  // namespace

// The connection layer. The library runs a fixed pool of threads, each
// with its own connections; a request's endpoint runs on the thread of its
// connection. Ours is the bookkeeping for the bounds the library lacks: the
// deadline for a whole request header and the reserve for the page, kept under
// one lock, since the library's threads and the sweeper all touch it.
struct ApiServer::Impl {
  // One TCP connection.
  struct Conn {
    MHD_Connection* mc = nullptr;
    Clock::time_point since;  // when its present state began
    bool waiting = true;      // for a request header
    bool busy = false;        // a request with the token is in progress
    bool closing = false;     // shut down by the server
    std::list<Conn>::iterator self;
  };

  // One request from its complete header to its answer: one answered
  // without an endpoint waits Ready for the end of its (empty) body; one
  // with the token is Reading its body.
  struct Exchange {
    enum class Stage { Ready, Reading, Answered };
    Stage stage = Stage::Reading;
    ApiRequest req;
    const Endpoint* ep = nullptr;
    bool tooLarge = false;
    size_t dropped = 0;
    Answer answer;
  };

  Impl(ApiServer& server, ServerLimits limits) : owner(server), lim(limits) {}

  ApiServer& owner;
  ServerLimits lim;
  MHD_Daemon* daemon = nullptr;
  int listenFd = -1;

  std::mutex mu;  // guards the fields below
  std::list<Conn> conns;
  size_t closing = 0;
  bool stopping = false;
  std::condition_variable wake;
  std::thread sweeper;

  static Conn* connOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Conn*>(info->socket_context) : nullptr;
  }

  // Ends a connection from outside its thread. Safe under the lock: the
  // library reports a connection closed (and we drop it from the list)
  // before it closes the socket, so the socket is still this connection's.
  void shutLocked(Conn& conn) {
    if (conn.closing) return;
    conn.closing = true;
    ++closing;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(conn.mc, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) platform::shutdownSocket(info->connect_fd);
  }

  // Marks the start of a connection's new state; the list stays in the
  // order of these starts.
  void restartLocked(Conn& conn) {
    conn.since = Clock::now();
    conns.splice(conns.end(), conns, conn.self);
  }

  // Makes room for a new connection: closes the one that has waited longest
  // without a request with the token in progress (idle, sending a header
  // slowly, or taking an answer slowly), passing over those whose request
  // has arrived and waits to be read. The page's requests come whole and are
  // read at once, so they are never the ones closed.
  void evictLocked(Conn& fresh) {
    Conn* quiet = nullptr;
    Conn* any = nullptr;
    for (Conn& c : conns) {  // oldest first
      if (&c == &fresh || c.busy || c.closing) continue;
      if (!any) any = &c;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(c.mc, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info && platform::pendingBytes(info->connect_fd) == 0) {
        quiet = &c;
        break;
      }
    }
    shutLocked(quiet ? *quiet : any ? *any : fresh);
  }

  // Closes every connection whose request header is overdue, five times a
  // second.
  void sweep() {
    platform::prepareFaultStack();
    std::unique_lock<std::mutex> lk(mu);
    while (!stopping) {
      wake.wait_for(lk, std::chrono::milliseconds(200));
      auto now = Clock::now();
      auto limit = std::chrono::seconds(lim.headerSeconds);
      for (Conn& c : conns) {  // oldest first
        if (now - c.since < limit) break;
        if (c.waiting && !c.closing) shutLocked(c);
      }
    }
  }

  void onConnection(MHD_Connection* c, void** ctx, MHD_ConnectionNotificationCode code) {
    std::lock_guard<std::mutex> lk(mu);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      // the library's threads run the endpoints: give them the fault stack
      platform::prepareFaultStack();
      conns.emplace_back();
      Conn& conn = conns.back();
      conn.mc = c;
      conn.since = Clock::now();
      conn.self = std::prev(conns.end());
      *ctx = &conn;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info) platform::setNoDelay(info->connect_fd);
      if (conns.size() - closing > lim.maxConnections) evictLocked(conn);
      return;
    }
    auto* conn = static_cast<Conn*>(*ctx);
    if (!conn) return;
    if (conn->closing) --closing;
    conns.erase(conn->self);
    *ctx = nullptr;
  }

  void onCompleted(MHD_Connection* c, void** reqCls) {
    delete static_cast<Exchange*>(*reqCls);
    *reqCls = nullptr;
    std::lock_guard<std::mutex> lk(mu);
    if (Conn* conn = connOf(c)) {
      conn->busy = false;
      conn->waiting = true;
      restartLocked(*conn);
    }
  }

  bool hostAllowed(MHD_Connection* c) {
    struct Count {
      int n = 0;
      std::string value;
    } count;
    MHD_get_connection_values(
        c, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          auto* k = static_cast<Count*>(cls);
          if (asciiLower(key ? key : "") == "host") {
            ++k->n;
            k->value = value ? value : "";
          }
          return MHD_YES;
        },
        &count);
    // more than one Host is ambiguous: refused like a foreign one
    return count.n == 1 && HostAllowed(count.value, owner.port_);
  }

  MHD_Result onRequest(MHD_Connection* c, const char* url, const char* method, const char* data,
                       size_t* size, void** reqCls) {
    auto* ex = static_cast<Exchange*>(*reqCls);
    if (!ex) return onHeader(c, url, method, reqCls);
    if (ex->stage == Exchange::Stage::Reading) {
      if (*size > 0) {
        if (!ex->tooLarge && ex->req.body.size() + *size <= kMaxBody) {
          ex->req.body.append(data, *size);
        } else {
          // Read the rest of an oversized body and drop it, so that the
          // client gets to read the answer; past a bound the answer goes at
          // once and the connection closes after it.
          ex->tooLarge = true;
          std::string().swap(ex->req.body);
          ex->dropped += *size;
        }
        *size = 0;
        if (ex->dropped <= kMaxDrain) return MHD_YES;
      }
      ex->stage = Exchange::Stage::Answered;
      if (ex->tooLarge) return queue(c, errorAnswer("http: request body too large"));
      return queue(c, run(*ex));
    }
    if (ex->stage == Exchange::Stage::Ready) {
      if (*size > 0) return MHD_NO;  // a body where none was announced
      ex->stage = Exchange::Stage::Answered;
      return queue(c, std::move(ex->answer));
    }
    return MHD_NO;
  }

  // An answer that needs no endpoint. Without a body it goes after the
  // library has seen the request end, so that the connection stays open for
  // the next one; with a body it goes at once, the body is never read and
  // the connection closes after the answer.
  static MHD_Result answerNow(MHD_Connection* c, void** reqCls, Answer a) {
    const char* length = header(c, "Content-Length");
    bool body = header(c, "Transfer-Encoding") || (length && std::string_view(length) != "0");
    if (body) return queue(c, std::move(a));
    auto* ex = new Exchange;
    *reqCls = ex;
    ex->stage = Exchange::Stage::Ready;
    ex->answer = std::move(a);
    return MHD_YES;
  }

  // The header is complete: the request is answered at once, or it carries
  // the token and its body is read for an endpoint.
  MHD_Result onHeader(MHD_Connection* c, const char* url, const char* method, void** reqCls) {
    std::string path = url ? url : "";
    auto it = owner.routes_.find(path);
    const char* tok = header(c, "X-Token");
    bool host = hostAllowed(c);
    bool page =
        host && it != owner.routes_.end() && constantTimeEqual(tok ? tok : "", owner.token_);
    {
      std::lock_guard<std::mutex> lk(mu);
      if (Conn* conn = connOf(c)) {
        conn->waiting = false;
        conn->busy = page;
        restartLocked(*conn);
      }
    }
    if (!host) return answerNow(c, reqCls, plainText(403, kForbidden));
    if (it == owner.routes_.end()) {
      return answerNow(c, reqCls, staticFile(path, method ? method : ""));
    }
    if (!page) return answerNow(c, reqCls, plainText(403, kForbidden));
    auto* ex = new Exchange;
    *reqCls = ex;
    ex->ep = &it->second;
    ex->req.method = method ? method : "";
    ex->req.path = std::move(path);
    MHD_get_connection_values(
        c, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
          static_cast<ApiRequest*>(cls)->query.emplace(key ? key : "", value ? value : "");
          return MHD_YES;
        },
        &ex->req);
    ex->req.hasBody = header(c, "Content-Length") || header(c, "Transfer-Encoding");
    return MHD_YES;
  }

  // Runs an endpoint and builds its answer.
  static Answer run(const Exchange& ex) {
    Result<Reply> out = fail("");
    try {
      out = (*ex.ep)(ex.req);
    } catch (const std::exception& e) {
      out = fail(std::string("internal error: ") + e.what());
    }
    if (!out) return errorAnswer(out.error().message());
    if (out->rawType.empty()) return jsonAnswer(200, out->json);
    Answer a;
    a.type = out->rawType;
    a.body = std::move(out->raw);
    a.noStore = true;
    if (!out->fileName.empty()) a.disposition = attachment(out->fileName);
    return a;
  }

  // The library calls plain functions; these forward to the server and keep
  // exceptions from crossing into it.
  static MHD_Result accessCallback(void* cls, MHD_Connection* c, const char* url,
                                   const char* method, const char*, const char* data, size_t* size,
                                   void** reqCls) {
    try {
      return static_cast<Impl*>(cls)->onRequest(c, url, method, data, size, reqCls);
    } catch (...) {
      return MHD_NO;
    }
  }

  static void connectionCallback(void* cls, MHD_Connection* c, void** ctx,
                                 MHD_ConnectionNotificationCode code) {
    try {
      static_cast<Impl*>(cls)->onConnection(c, ctx, code);
    } catch (...) {
    }
  }

  static void completedCallback(void* cls, MHD_Connection* c, void** reqCls,
                                MHD_RequestTerminationCode) {
    try {
      static_cast<Impl*>(cls)->onCompleted(c, reqCls);
    } catch (...) {
    }
  }
};

std::string ApiRequest::param(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? "" : it->second;
}

Result<std::optional<Json>> decode(const ApiRequest& req) {
  if (!req.hasBody || trimSpace(req.body).empty()) return std::optional<Json>{};
  auto doc = parseJSON(req.body);
  if (!doc) return fail(doc.error());
  return std::optional<Json>(std::move(*doc));
}

Result<std::string> newToken() {
  unsigned char bytes[16];
  if (Error e = platform::randomBytes(bytes, sizeof bytes)) return fail(e);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;  // the token's length is no secret
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool ApiServer::HostAllowed(const std::string& host, int port) {
  std::string name = host;
  int p = 80;
  if (auto colon = host.find(':'); colon != std::string::npos) {
    name = host.substr(0, colon);
    std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    p = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      p = p * 10 + (c - '0');
    }
  }
  return p == port && (name == "127.0.0.1" || asciiLower(name) == "localhost");
}

ApiServer::ApiServer(std::string token, ServerLimits limits)
    : token_(std::move(token)), impl_(std::make_unique<Impl>(*this, limits)) {}

ApiServer::~ApiServer() {
  Stop();
}

void ApiServer::route(const std::string& path, Endpoint ep) {
  routes_[path] = std::move(ep);
}

Result<int> ApiServer::Listen(const std::string& port) {
  int p = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || p > 65535) return fail(format("invalid port %q", port));
    p = p * 10 + (c - '0');
  }
  if (!port.empty() && (p <= 0 || p > 65535)) return fail(format("invalid port %q", port));
  auto l = platform::listenLoopback(p);
  if (!l) {
    if (port.empty()) return fail(l.error());
    return fail(format("listen tcp 127.0.0.1:%d: %s", p, l.error().message()));
  }
  port_ = l->port;
  const ServerLimits& lim = impl_->lim;
  // The library's own bound on connections lies above ours: it refuses
  // outright, while reaching ours closes an idle connection instead. It
  // shares its bound out among its threads, and new connections all go to
  // the threads that are not running an endpoint, so each share is twice
  // ours. Its idle time-out ends any connection without progress; its memory
  // per connection bounds the request header.
  const unsigned threads = static_cast<unsigned>(std::max(1, lim.workers));
  impl_->daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ITC, 0, nullptr, nullptr,
      &Impl::accessCallback, impl_.get(), MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(l->fd),
      MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_NOTIFY_CONNECTION, &Impl::connectionCallback,
      impl_.get(), MHD_OPTION_NOTIFY_COMPLETED, &Impl::completedCallback, impl_.get(),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(threads * 2 * lim.maxConnections),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(lim.headerSeconds),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, lim.maxHeaderBlock, MHD_OPTION_END);
  if (!impl_->daemon) {
    platform::closeSocket(l->fd);
    return fail(format("listen tcp 127.0.0.1:%d: the server could not start", port_));
  }
  impl_->listenFd = l->fd;
  return port_;
}

void ApiServer::Serve() {
  if (!impl_->daemon || impl_->sweeper.joinable()) return;
  impl_->sweeper = std::thread([this] { impl_->sweep(); });
}

void ApiServer::Stop() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->sweeper.joinable()) impl_->sweeper.join();
  if (impl_->daemon) {
    MHD_quiesce_daemon(impl_->daemon);
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
  }
  if (impl_->listenFd >= 0) {
    platform::closeSocket(impl_->listenFd);
    impl_->listenFd = -1;
  }
}

std::string ApiServer::PageURL() const {
  return format("http://127.0.0.1:%d/#t=%s", port_, token_);
}

}  // namespace tallox
