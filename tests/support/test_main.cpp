// Entry of every test binary: the tests run in the time zone Europe/Prague and
// a neutral locale, whatever the machine is set to.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  setenv("TZ", "Europe/Prague", 1);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("TALLOX_LANG");
  tzset();
  // a peer that closes early must show up as a write error, not end the run
  std::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
