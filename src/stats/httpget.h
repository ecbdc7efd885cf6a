#pragma once
// A small HTTP(S) GET with a total deadline and a body cap, for the clients
// of public web services (the holiday service).
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tallox {

struct HttpAnswer {
  int status = 0;
  std::string body;  // at most the cap; a longer body is cut there
};

struct HttpGetOptions {
  std::chrono::milliseconds total{12000};  // connection, headers and body together
  size_t maxBody = 4u << 20;               // bytes kept of the body
  std::vector<std::pair<std::string, std::string>> headers;
};

// GETs url ("http://host[:port]/path" or "https://…"; certificates are
// checked against the system store). Any status counts as an answer. A body
// that reaches maxBody ends the transfer and is returned cut to maxBody.
// Errors (transport only), worded so that callers can classify them:
// "GET <url>: dial tcp <host>: …" when the host cannot be reached,
// "GET <url>: … timeout" when the deadline passed, else
// "GET <url>: <library error>".
Result<HttpAnswer> httpGet(const std::string& url, const HttpGetOptions& opt);

}  // namespace tallox
