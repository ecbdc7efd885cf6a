// The fault report after a stack overflow: it runs on an alternate signal
// stack and lands in the crash log, on the main thread and on a thread of its
// own alike.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "platform/process.h"
#include "support/sandbox.h"

namespace tallox::platform {
namespace {

using test::readFile;
using test::TempDir;

// Read from outside, so that the compiler can neither bound nor drop the
// recursion below.
volatile int depthLimit = 1 << 30;

int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= depthLimit) return frame[0];
  return recurse(depth + 1) + frame[0];
}

void overflowOnMainThread(const std::string& log) {
  installCrashReport(log);
  std::_Exit(recurse(0));
}

void overflowOnOwnThread(const std::string& log) {
  installCrashReport(log);
  int r = 0;
  std::thread t([&r] {
    prepareFaultStack();
    r = recurse(0);
  });
  t.join();
  std::_Exit(r);
}

TEST(CrashReport, StackOverflowIsReported) {
  struct Case {
    const char* name;
    void (*run)(const std::string&);
  };
  for (const Case& c :
       {Case{"main thread", overflowOnMainThread}, Case{"own thread", overflowOnOwnThread}}) {
    TempDir tmp;
    std::string log = (tmp / "crash.log").string();
    EXPECT_EXIT(c.run(log), ::testing::KilledBySignal(SIGSEGV), "fatal signal 11") << c.name;
    EXPECT_NE(readFile(tmp / "crash.log").find("tallox: fatal signal 11"), std::string::npos)
        << c.name << ": " << readFile(tmp / "crash.log");
  }
}

}  // namespace
}  // namespace tallox::platform
