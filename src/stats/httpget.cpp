// httpGet hands the request to the HTTPS client, which lives in a module
// loaded at the first download (platform/module.h): TLS and its libraries are
// mapped and initialised only by a program that fetches holidays.
#include "stats/httpget.h"

#include "core/format.h"
#include "platform/module.h"

// the client's entry point (stats/https/httpget_client.cpp)
using HttpsGetFn = void (*)(const std::string* url, const tallox::HttpGetOptions* opt,
                            tallox::Result<tallox::HttpAnswer>* out);
#ifdef TALLOX_HTTPS_BUILTIN
extern "C" void tallox_https_get(const std::string* url, const tallox::HttpGetOptions* opt,
                                 tallox::Result<tallox::HttpAnswer>* out);
#endif

namespace tallox {

namespace {

struct Client {
  HttpsGetFn get = nullptr;
  std::string error;  // why there is none
};

const Client& client() {
  static const Client c = [] {
    Client made;
#ifdef TALLOX_HTTPS_BUILTIN
    made.get = &tallox_https_get;
#else
    made.get = reinterpret_cast<HttpsGetFn>(
        platform::moduleSymbol("tallox-https", "tallox_https_get", &made.error));
#endif
    return made;
  }();
  return c;
}

}  // namespace

Result<HttpAnswer> httpGet(const std::string& url, const HttpGetOptions& opt) {
  const Client& c = client();
  if (!c.get) return fail(format("GET %s: no HTTPS client: %s", url, c.error));
  Result<HttpAnswer> out = fail(format("GET %s: no answer", url));
  c.get(&url, &opt, &out);
  return out;
}

}  // namespace tallox
