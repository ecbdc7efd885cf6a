#pragma once
// The endpoints of the local API by family, as the route table (api/api.cpp)
// binds them, and the helpers they share. Endpoints decode the request, call
// the layer that owns the rule and shape the answer; signals to the publisher
// and the tray are the route table's, sent after success.
#include <functional>
#include <string>

#include "api/api.h"
#include "api/server.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace tallox {

namespace endpoint {

// state (api/state.cpp)
Result<Reply> state(API& api, const ApiRequest& req);

// settings, holidays and this PC (api/settings.cpp)
Result<Reply> settings(API& api, const ApiRequest& req);
Result<Reply> holidays(API& api, const ApiRequest& req);
Result<Reply> pc(API& api, const ApiRequest& req);

// days and segments (api/days.cpp)
Result<Reply> segmentDelete(API& api, const ApiRequest& req);
Result<Reply> day(API& api, const ApiRequest& req);

// projects (api/api_projects.cpp)
Result<Reply> projectSave(API& api, const ApiRequest& req);
Result<Reply> projectDelete(API& api, const ApiRequest& req);
Result<Reply> projectStart(API& api, const ApiRequest& req);
Result<Reply> projectStop(API& api, const ApiRequest& req);
Result<Reply> projectResume(API& api, const ApiRequest& req);
Result<Reply> projectSegmentDelete(API& api, const ApiRequest& req);

// export (api/export.cpp)
Result<Reply> exportReport(API& api, const ApiRequest& req);

// the desktop shell (api/shell.cpp)
Result<Reply> openLink(API& api, const ApiRequest& req);
Result<Reply> openData(API& api, const ApiRequest& req);
Result<Reply> autostart(API& api, const ApiRequest& req);

// Home Assistant (api/api_ha.cpp)
Result<Reply> ha(API& api, const ApiRequest& req);
Result<Reply> haTest(API& api, const ApiRequest& req);
Result<Reply> haHome(API& api, const ApiRequest& req);
Result<Reply> haStatus(API& api, const ApiRequest& req);
// the import of past work from the system's power log (api/import.cpp)
Result<Reply> importScan(API& api, const ApiRequest& req);
Result<Reply> importApply(API& api, const ApiRequest& req);
Result<Reply> importRemove(API& api, const ApiRequest& req);

}  // namespace endpoint

// Decodes a body into the fields that `read` takes from it. No body, or only
// white space, leaves every field at its zero value. Errors: the parser's,
// the first field of a wrong type.
Error decodeInto(const ApiRequest& req, const std::function<void(FieldReader&)>& read);

// Decodes a body into a record through its field table (core/record.h), over
// the values `out` holds. No body leaves them. Errors: as decodeInto.
template <class R>
Error decodeRecord(const ApiRequest& req, R& out) {
  return decodeInto(req, [&](FieldReader& r) { readFields(r, out); });
}

// {"ok": true}
Json okAnswer();
// {"active": id}
Json activeAnswer(const std::string& id);
// This PC's configuration as the page reads it: the PCSettings fields and
// langUsed.
Json pcResp(Store& st);

}  // namespace tallox
