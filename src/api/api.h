#pragma once
// The endpoints of the local API and the state they keep: the offered
// resumption of a project (memory only).
#include <functional>
#include <mutex>
#include <string>

#include "api/server.h"
#include "core/json.h"
#include "core/result.h"

namespace tallox {

class Store;
class Tracker;

// What the Home Assistant publisher shows the page.
struct HAStatus {
  std::string State = "off";  // "off", "connecting", "ok" or "error"
  std::string Msg;
  std::string Via;
  int64_t LastOK = 0;
  std::vector<std::string> Log;
};
// state, msg, via, lastOK, log (null when empty or left out).
Json toJson(const HAStatus& s, bool withLog);

// The parts of the program that the endpoints talk to besides the store and
// the tracker. Every member may be empty.
struct ApiLinks {
  std::function<void()> kick;         // wake the publisher
  std::function<void()> trayRefresh;  // recompute the tray tooltip
  std::function<HAStatus()> haStatus;
};

class API {
 public:
  API(Store& st, Tracker& tr, ApiLinks links);

  // Registers every endpoint on the server.
  void Register(ApiServer& server);

  // Starts counting on a project (empty: stops). Errors: office mode,
  // unknown or archived project, the configuration write.
  Error StartProject(const std::string& id);

  std::string ResumeAsk();
  void setResumeAsk(const std::string& id);

  // The endpoints, public for the tests that call them in process.
  Result<Reply> state(const ApiRequest& req);
  Result<Reply> settings(const ApiRequest& req);
  Result<Reply> holidays(const ApiRequest& req);
  Result<Reply> segmentDelete(const ApiRequest& req);
  Result<Reply> day(const ApiRequest& req);
  Result<Reply> pc(const ApiRequest& req);
  Result<Reply> projectSave(const ApiRequest& req);
  Result<Reply> projectDelete(const ApiRequest& req);
  Result<Reply> projectStart(const ApiRequest& req);
  Result<Reply> projectStop(const ApiRequest& req);
  Result<Reply> projectResume(const ApiRequest& req);
  Result<Reply> projectSegmentDelete(const ApiRequest& req);
  Result<Reply> exportReport(const ApiRequest& req);
  Result<Reply> openLink(const ApiRequest& req);
  Result<Reply> openData(const ApiRequest& req);
  Result<Reply> autostart(const ApiRequest& req);

 private:
  Json pcResp();
  void kick();
  void trayRefresh();

  Store& st_;
  Tracker& tr_;
  ApiLinks links_;
  std::mutex mu_;  // guards resumeAsk_ only
  std::string resumeAsk_;
};

}  // namespace tallox
