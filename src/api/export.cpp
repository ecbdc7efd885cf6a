// "/api/export": a PDF report of the request's kind.
#include "api/endpoints.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "platform/desktop.h"
#include "platform/shell.h"
#include "report/pdf.h"
#include "store/files.h"
#include "store/store.h"

namespace tallox::endpoint {

Result<Reply> exportReport(API& api, const ApiRequest& req) {
  ExportReq er;
  if (Error err = decodeRecord(req, er)) return fail(err);
  std::string pdf;
  auto name = writePDF(api.store(), pdf, er);
  if (!name) return fail(name.error());
  // Without the desktop shell there is no save dialog: the page receives the
  // PDF itself and saves it as a download.
  if (!platform::shellRunning()) return Reply::file(std::move(pdf), "application/pdf", *name);
  auto chosen =
      platform::saveFileDialog(T("Uložit PDF"), *name, "PDF dokument (*.pdf)", "*.pdf", "pdf");
  if (!chosen) return fail(chosen.error());
  if (chosen->empty()) {
    Json j = Json::object();
    j["cancelled"] = true;
    return Reply(std::move(j));
  }
  std::string path = withPdfExtension(*chosen);
  if (Error err = writeFileAtomic(path, pdf)) {
    std::string text = asciiLower(err.message());
    if (text.find("permission denied") != std::string::npos ||
        text.find("busy") != std::string::npos) {
      return fail(
          T("PDF nejde uložit – soubor je asi otevřený v prohlížeči PDF. Zavři ho a zkus "
            "to znovu."));
    }
    return fail(err);
  }
  if (er.Open) (void)platform::openWithShell(path);
  Json j = Json::object();
  j["path"] = path;
  j["size"] = static_cast<int64_t>(pdf.size());
  return Reply(std::move(j));
}

}  // namespace tallox::endpoint
