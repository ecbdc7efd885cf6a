#include <cstdio>
#include <cstdlib>

#include "app/app.h"

int main(int argc, char** argv) {
  int code = tallox::runMain(argc, argv);
  // Threads of connections, holiday downloads and the listener may still run:
  // the process ends without destroying the static objects of the program and
  // of its libraries (HTTP, TLS) that they use (std::_Exit: quick_exit is
  // missing from the Windows C runtime, and nothing is registered for it).
  std::fflush(nullptr);
  std::_Exit(code);
}
