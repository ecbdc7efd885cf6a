// The Windows event log through the query interface of wevtapi.dll, loaded by
// name when first used. There is no systemd journal here.
#include "platform/eventlog.h"

#include <mutex>

#include "core/format.h"
#include "core/i18n.h"
#include "platform/windows/win_util.h"

namespace tallox::platform {

// Portable code reads this to choose the Windows event log reader; this build offers no other
// system log.
SystemLog systemLog() {
  return SystemLog::WindowsEventLog;
}

namespace {

using EvtHandle = HANDLE;
using EvtQueryFn = EvtHandle(WINAPI*)(EvtHandle, LPCWSTR, LPCWSTR, DWORD);
using EvtNextFn = BOOL(WINAPI*)(EvtHandle, DWORD, EvtHandle*, DWORD, DWORD, DWORD*);
using EvtRenderFn = BOOL(WINAPI*)(EvtHandle, EvtHandle, DWORD, DWORD, PVOID, DWORD*, DWORD*);
using EvtCloseFn = BOOL(WINAPI*)(EvtHandle);

// Entry points of wevtapi.dll. ok() holds only when all four were found, and every WinEvtApi
// method checks it before calling any of them, so a missing DLL or export becomes an error instead
// of a call through a null pointer.
struct Wevtapi {
  EvtQueryFn query = nullptr;
  EvtNextFn next = nullptr;
  EvtRenderFn render = nullptr;
  EvtCloseFn close = nullptr;
  bool ok() const { return query && next && render && close; }
};

const Wevtapi& wevtapi() {
  // This runs once, under the thread-safe initialisation of a function-local static. A failed load
  // leaves every pointer null and is not retried, and the module is never freed, so the pointers
  // stay valid for the program's life.
  static Wevtapi api = [] {
    Wevtapi a;
    HMODULE m = LoadLibraryExW(L"wevtapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return a;
    a.query = win::procOf<EvtQueryFn>(m, "EvtQuery");
    a.next = win::procOf<EvtNextFn>(m, "EvtNext");
    a.render = win::procOf<EvtRenderFn>(m, "EvtRender");
    a.close = win::procOf<EvtCloseFn>(m, "EvtClose");
    return a;
  }();
  return api;
}

EvtHandle handleOf(EvtApi::Handle h) {
  return reinterpret_cast<EvtHandle>(h);
}

class WinEvtApi final : public EvtApi {
 public:
  // The null session argument means the local computer's log is queried; the returned handle goes
  // back to close when done.
  Result<Handle> query(const std::string& log, const std::string& query, uint32_t flags) override {
    const Wevtapi& api = wevtapi();
    if (!api.ok()) return fail(T("wevtapi.dll není k dispozici"));
    EvtHandle h = api.query(nullptr, win::wide(log).c_str(), win::wide(query).c_str(),
                            static_cast<DWORD>(flags));
    if (!h) return fail(format("EvtQuery: %s", win::errorText(GetLastError())));
    return reinterpret_cast<Handle>(h);
  }

  Result<std::vector<Handle>> next(Handle results, int count, int timeoutMs) override {
    const Wevtapi& api = wevtapi();
    if (!api.ok()) return fail(T("wevtapi.dll není k dispozici"));
    // EvtNext fills at most count slots and reports in n how many it filled; only those first n
    // are copied out.
    std::vector<EvtHandle> got(static_cast<size_t>(count));
    DWORD n = 0;
    if (!api.next(handleOf(results), static_cast<DWORD>(count), got.data(),
                  static_cast<DWORD>(timeoutMs), 0, &n)) {
      DWORD e = GetLastError();
      // The end of the results comes back as an empty list rather than an error, so a caller can
      // loop until it receives none.
      if (e == ERROR_NO_MORE_ITEMS) return std::vector<Handle>{};
      return fail(format("EvtNext: %s", win::errorText(e)));
    }
    std::vector<Handle> out;
    out.reserve(n);
    for (DWORD i = 0; i < n; ++i) out.push_back(reinterpret_cast<Handle>(got[i]));
    return out;
  }

  Rendered render(Handle event, char16_t* buf, uint32_t bytes) override {
    Rendered r;
    const Wevtapi& api = wevtapi();
    if (!api.ok()) {
      r.error = ERROR_PROC_NOT_FOUND;
      return r;
    }
    DWORD used = 0, props = 0;
    // flag 1: EvtRenderEventXml
    if (api.render(nullptr, handleOf(event), 1, bytes, buf, &used, &props)) {
      r.ok = true;
    } else {
      r.error = GetLastError();
    }
    // used is copied even on failure: when buf is too small, EvtRender fails with
    // ERROR_INSUFFICIENT_BUFFER and sets used to the bytes it needs, so the caller can grow buf
    // and try again.
    r.used = used;
    return r;
  }

  void close(Handle h) override {
    const Wevtapi& api = wevtapi();
    // A null handle and an unavailable API are both ignored, so any handle from query or next can
    // be passed here.
    if (api.ok() && h) api.close(handleOf(h));
  }
};

}  // namespace

// One instance serves the whole program; WinEvtApi keeps no state of its own.
EvtApi& systemEvtApi() {
  static WinEvtApi api;
  return api;
}

// --- no journal on Windows

struct Journal::Impl {};

Journal::Journal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Journal::~Journal() = default;

// Every journal call here is a stub: open always fails, and the other methods answer as an empty
// journal would.
Result<std::unique_ptr<Journal>> Journal::open(const std::string&) {
  return fail("the systemd journal is available only on Linux");
}

bool Journal::empty() {
  return true;
}

std::vector<std::string> Journal::boots() {
  return {};
}

std::optional<JournalEntry> Journal::firstOfBoot(const std::string&, int64_t) {
  return std::nullopt;
}

Error Journal::scan(const std::vector<std::vector<std::string>>&, const std::vector<std::string>&,
                    const std::function<bool(const JournalEntry&)>&) {
  return {};
}

std::optional<int64_t> Journal::lastBetween(int64_t, int64_t) {
  return std::nullopt;
}

std::optional<int64_t> Journal::oldest() {
  return std::nullopt;
}

}  // namespace tallox::platform
