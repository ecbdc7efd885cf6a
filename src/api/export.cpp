// "/api/export": a PDF report of the request's kind.
#include "api/endpoints.h"
#include "report/pdf.h"
#include "store/store.h"

namespace tallox::endpoint {

Result<Reply> exportReport(API& api, const ApiRequest& req) {
  ExportReq er;
  if (Error err = decodeRecord(req, er)) return fail(err);
  std::string pdf;
  auto name = writePDF(api.store(), pdf, er);
  if (!name) return fail(name.error());
  // Without a desktop save dialog the page receives the PDF itself and saves
  // it as a download.
  return Reply::file(std::move(pdf), "application/pdf", *name);
}

}  // namespace tallox::endpoint
