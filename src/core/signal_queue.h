#pragma once
// A queue with room for one signal: `post` never waits, and a post while a
// signal is pending is dropped, so a burst of changes causes one reaction.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tallox {

class SignalQueue {
 public:
  void post() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      pending_ = true;
    }
    cv_.notify_one();
  }

  // Waits until a signal is pending or the timeout passes; consumes the
  // signal and returns true when one was pending.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, timeout, [this] { return pending_; });
    bool got = pending_;
    pending_ = false;
    return got;
  }

  // Consumes a pending signal without waiting.
  bool tryTake() {
    std::lock_guard<std::mutex> lk(mu_);
    bool got = pending_;
    pending_ = false;
    return got;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
};

}  // namespace tallox
