#include "api/server.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>

#include "core/embedded.h"
#include "core/format.h"
#include "core/utf8.h"
#include "platform/random.h"

// The embedded page (generated from ui/ at build time).
const std::vector<tallox::EmbeddedFile>& uiFiles();

namespace tallox {

namespace {

// One thread per connection: idle keep-alive connections must never starve
// new requests, as a fixed pool would let them.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      ++active_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard<std::mutex> lk(mu_);
      if (--active_ == 0) cv_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [this] { return active_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;
};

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

void plainText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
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

void notFound(httplib::Response& res) {
  plainText(res, 404, "404 page not found");
}

void serveStatic(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
  if (req.method != "GET" && req.method != "HEAD") {
    notFound(res);
    return;
  }
  for (const EmbeddedFile& f : uiFiles()) {
    if (f.name == name) {
      res.status = 200;
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::string(f.data), contentType(name));
      return;
    }
  }
  notFound(res);
}

}  // namespace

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

ApiServer::ApiServer(std::string token)
    : token_(std::move(token)), svr_(std::make_unique<httplib::Server>()) {}

ApiServer::~ApiServer() {
  Stop();
}

void ApiServer::route(const std::string& path, Endpoint ep) {
  routes_[path] = std::move(ep);
}

void ApiServer::setup() {
  httplib::Server& s = *svr_;
  s.new_task_queue = [] { return new ThreadPerConnection; };
  // a client gets 10 seconds to send its request header
  s.set_read_timeout(10, 0);
  s.set_keep_alive_max_count(1000000);
  s.set_keep_alive_timeout(3600);

  auto handle = [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader* reader) {
    auto it = routes_.find(req.path);
    if (it == routes_.end()) {
      serveStatic(req, res);
      return;
    }
    std::string tok = req.has_header("X-Token") ? req.get_header_value("X-Token") : "";
    if (!constantTimeEqual(tok, token_)) {
      plainText(res, 403, "forbidden");
      if (reader) res.set_header("Connection", "close");  // the body stays unread
      return;
    }
    res.set_header("Cache-Control", "no-store");
    ApiRequest ar;
    ar.method = req.method;
    ar.path = req.path;
    for (const auto& [k, v] : req.params) ar.query.emplace(k, v);
    Result<Reply> out = Reply{Json()};
    bool tooLarge = false;
    bool drained = true;
    if (reader) {
      ar.hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
      size_t discarded = 0;
      (*reader)([&](const char* data, size_t len) {
        if (!tooLarge && ar.body.size() + len <= kMaxBody) {
          ar.body.append(data, len);
          return true;
        }
        // Read the rest of an oversized body and drop it, so that the client
        // gets to read the answer; past a bound the connection is cut.
        tooLarge = true;
        discarded += len;
        drained = discarded <= kMaxDrain;
        return drained;
      });
    }
    if (tooLarge) {
      out = fail("http: request body too large");
      if (!drained) res.set_header("Connection", "close");
    } else {
      out = it->second(ar);
    }
    if (out && !out->rawType.empty()) {
      res.status = 200;
      if (!out->fileName.empty()) {
        res.set_header("Content-Disposition", attachment(out->fileName));
      }
      res.set_content(out->raw, out->rawType);
    } else if (out) {
      res.status = 200;
      res.set_content(dumpJSON(out->json, -1) + "\n", "application/json; charset=utf-8");
    } else {
      Json err = Json::object();
      err["error"] = out.error().message();
      res.status = 400;
      res.set_content(dumpJSON(err, -1) + "\n", "application/json; charset=utf-8");
    }
  };

  // The router does not filter by method: every method reaches the same
  // handler, which tells reading from changing by "POST".
  const std::string any = ".*";
  s.Get(any, [handle](const httplib::Request& q, httplib::Response& r) { handle(q, r, nullptr); });
  auto withBody = [handle](const httplib::Request& q, httplib::Response& r,
                           const httplib::ContentReader& rd) { handle(q, r, &rd); };
  s.Post(any, withBody);
  s.Put(any, withBody);
  s.Patch(any, withBody);
  s.Delete(any, withBody);
  s.Options(any,
            [handle](const httplib::Request& q, httplib::Response& r) { handle(q, r, nullptr); });
}

Result<int> ApiServer::Listen(const std::string& port) {
  setup();
  if (port.empty()) {
    errno = 0;
    int p = svr_->bind_to_any_port("127.0.0.1");
    if (p <= 0) return fail(errno ? std::strerror(errno) : "bind failed");
    port_ = p;
    return p;
  }
  int p = 0;
  for (char c : port) {
    if (c < '0' || c > '9' || p > 65535) return fail(format("invalid port %q", port));
    p = p * 10 + (c - '0');
  }
  if (p <= 0 || p > 65535) return fail(format("invalid port %q", port));
  errno = 0;
  if (!svr_->bind_to_port("127.0.0.1", p)) {
    return fail(
        format("listen tcp 127.0.0.1:%d: %s", p, errno ? std::strerror(errno) : "bind failed"));
  }
  port_ = p;
  return p;
}

void ApiServer::Serve() {
  thread_ = std::thread([this] { svr_->listen_after_bind(); });
}

void ApiServer::Stop() {
  if (svr_) svr_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ApiServer::PageURL() const {
  return format("http://127.0.0.1:%d/#t=%s", port_, token_);
}

}  // namespace tallox
