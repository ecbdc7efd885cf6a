#pragma once
// Force-included into the tests that are cross-built for Windows: the few
// POSIX calls of the shared test sources, in terms of the Windows C runtime.
#ifdef _WIN32
#include <direct.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// The C runtime reads TZ itself and parses a zone name such as
// "Europe/Prague" wrongly; Wine takes the zone of Windows from the TZ of the
// test's environment instead. Setting TZ therefore drops it from the runtime,
// which then follows the zone of Windows.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (strcmp(name, "TZ") == 0) {
    _putenv("TZ=");
    _tzset();
    return 0;
  }
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value);
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}

// Windows has no SIGPIPE (a write to a closed socket is an error of the
// write): ignoring it becomes ignoring Ctrl+Break, a signal the runtime knows.
#ifndef SIGPIPE
#define SIGPIPE SIGBREAK
#endif

inline char* mkdtemp(char* tmpl) {
  if (_mktemp_s(tmpl, strlen(tmpl) + 1) != 0) return nullptr;
  return _mkdir(tmpl) == 0 ? tmpl : nullptr;
}
#endif
