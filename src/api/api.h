#pragma once
// The local API: the `API` object with the state the endpoints share (the
// offered resumption of a project, memory only) and the route table that
// binds each API path to its endpoint and to the signals it sends after a
// change. The endpoints live in one file per family (api/endpoints.h).
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/server.h"
#include "core/json.h"
#include "core/result.h"

namespace tallox {

class Store;
class Tracker;
class API;
class Publisher;
struct HAStatus;
class Importer;

// The parts of the program that the endpoints talk to besides the store and
// the tracker. Every member may be empty.
struct ApiLinks {
  std::function<void()> kick;         // wake the publisher
  std::function<void()> trayRefresh;  // recompute the tray tooltip
  Publisher* ha = nullptr;            // the Home Assistant publisher
  // the import of past work; made on the system's power log when empty
  std::shared_ptr<Importer> importer = nullptr;
};

// Which requests of a route change something. The router does not filter by
// method: every method reaches the endpoint.
enum class Use {
  Read,         // nothing changes, whatever the method
  Change,       // every request changes (the page sends POST)
  PostChanges,  // "POST" changes; every other method reads
};

// Signals sent after a successful change, in this order. Both are one-slot
// queues: a burst of changes gives one reaction and the sender never waits.
enum Signal : unsigned {
  kNoSignal = 0,
  kTrayRefresh = 1u << 0,  // the tray recomputes its tooltip
  kKick = 1u << 1,         // the publisher sends new figures at once
};

// An endpoint: one operation on the request, with the API's parts.
using Handler = Result<Reply> (*)(API& api, const ApiRequest& req);

// One row of the route table.
struct Route {
  const char* path;  // matched exactly
  Use use;
  Handler handler;
  unsigned signals;  // Signal bits, sent after a successful change
};

// The route table: every API path with its endpoint and signals.
const std::vector<Route>& apiRoutes();

class API {
 public:
  API(Store& st, Tracker& tr, ApiLinks links);

  // Registers every route of the route table on the server.
  void Register(ApiServer& server);

  // Answers a request for an API path in process, as the server does once the
  // token has passed: the route's endpoint, then its signals when the
  // request changed something and succeeded. Errors: the endpoint's;
  // "404 page not found" for a path without a route.
  Result<Reply> Call(const std::string& path, const ApiRequest& req);

  // Starts counting on a project (empty: stops). Errors: those of
  // SelectProject (office mode, unknown or archived project, the
  // configuration write); nothing changes then.
  Error StartProject(const std::string& id);

  // The offered resumption of a project ("" = none).
  std::string ResumeAsk();
  void setResumeAsk(const std::string& id);
  // Returns the offer and clears it.
  std::string takeResumeAsk();
  // Clears the offer when it names the project.
  void dropResumeAsk(const std::string& id);

  Store& store() { return st_; }
  Tracker& tracker() { return tr_; }
  // The Home Assistant publisher; nullptr when the program runs without one.
  Publisher* ha() const { return links_.ha; }
  Importer& importer() { return *links_.importer; }
  // The publisher's status; "off" without a publisher.
  HAStatus haStatus() const;

 private:
  Result<Reply> run(const Route& route, const ApiRequest& req);

  Store& st_;
  Tracker& tr_;
  ApiLinks links_;
  std::mutex mu_;  // guards resumeAsk_ only
  std::string resumeAsk_;
};

}  // namespace tallox
