// Sleep, wake-up and the end of the session on Windows: the power broadcast
// and session messages that every top-level window receives, caught by a
// hidden window of the watcher's own on a thread of its own.
#include "platform/power.h"

#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

#include "platform/windows/win_util.h"

namespace tallox::platform {

namespace {
const wchar_t kClass[] = L"TalloxPowerWnd";
}  // namespace

struct SleepWatcher::Impl {
  Action beforeSleep;
  Action afterWake;
  Action beforeShutdown;
  std::thread thread;
  std::atomic<HWND> wnd{nullptr};
  std::atomic<DWORD> threadId{0};
  bool started = false;
  // a resume is announced twice (automatic, then by the user); the tracker
  // is resumed once per sleep
  bool asleep = false;

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_POWERBROADCAST) {
      auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      if (self) self->power(wp);
      return TRUE;
    }
    if (msg == WM_QUERYENDSESSION) return TRUE;
    if (msg == WM_ENDSESSION) {
      auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      // the session really ends: store what runs before the process goes
      if (self && wp && self->beforeShutdown) {
        try {
          self->beforeShutdown();
        } catch (...) {
        }
      }
      return 0;
    }
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    return DefWindowProcW(h, msg, wp, lp);
  }

  void power(WPARAM event) {
    try {
      if (event == PBT_APMSUSPEND) {
        asleep = true;
        if (beforeSleep) beforeSleep();
      } else if (event == PBT_APMRESUMESUSPEND || event == PBT_APMRESUMEAUTOMATIC) {
        if (!asleep) return;
        asleep = false;
        if (afterWake) afterWake();
      }
    } catch (...) {
      // an action that throws must not end the watcher
    }
  }

  void run(std::promise<bool>* ready) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Impl::proc;
    wc.hInstance = inst;
    wc.lpszClassName = kClass;
    RegisterClassExW(&wc);
    // a real top-level window: message-only windows get no broadcasts
    HWND h = CreateWindowExW(0, kClass, L"Tallox", 0, 0, 0, 0, 0, nullptr, nullptr, inst, this);
    threadId = GetCurrentThreadId();
    wnd = h;
    ready->set_value(h != nullptr);
    if (!h) return;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    DestroyWindow(h);
  }
};

SleepWatcher::SleepWatcher(Action beforeSleep, Action afterWake, Action beforeShutdown)
    : impl_(std::make_unique<Impl>()) {
  impl_->beforeSleep = std::move(beforeSleep);
  impl_->afterWake = std::move(afterWake);
  impl_->beforeShutdown = std::move(beforeShutdown);
}

SleepWatcher::~SleepWatcher() {
  Stop();
}

bool SleepWatcher::Start() {
  if (impl_->started) return impl_->thread.joinable();
  impl_->started = true;
  std::promise<bool> ready;
  auto got = ready.get_future();
  impl_->thread = std::thread([this, &ready] { impl_->run(&ready); });
  if (got.get()) return true;
  impl_->thread.join();
  return false;
}

void SleepWatcher::Stop() {
  if (!impl_->thread.joinable()) return;
  PostThreadMessageW(impl_->threadId, WM_QUIT, 0, 0);
  impl_->thread.join();
}

bool SleepWatcher::Inhibiting() const {
  return false;
}

}  // namespace tallox::platform
