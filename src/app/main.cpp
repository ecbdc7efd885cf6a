#include <cstdio>
#include <cstdlib>

#include "app/app.h"

int main(int argc, char** argv) {
  int code = tallox::runMain(argc, argv);
  // Threads of connections, holiday downloads and the listener may still run:
  // the process ends without destroying the static objects of the program and
  // of its libraries (HTTP, TLS) that they use.
  std::fflush(nullptr);
  std::quick_exit(code);
}
