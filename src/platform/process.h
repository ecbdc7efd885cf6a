#pragma once
// Process-level facilities of the start-up: folders, the single-instance
// guard with its show request, fault reports and termination signals.
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace tallox::platform {

// Full path of the running program with symbolic links resolved, or "" when
// it cannot be found.
std::string programPath();

// The user's folders: $XDG_DATA_HOME (~/.local/share), $XDG_CONFIG_HOME
// (~/.config), "" when neither the variable nor HOME is set.
std::string userDataHome();
std::string userConfigHome();
// The system's temporary folder.
std::string tempDir();

// The single-instance guard: an exclusive lock in the user's runtime folder
// plus a local socket on which the running instance receives requests.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Called on the guard's own thread when a second start asks to be shown.
  virtual void onShow(std::function<void()> fn) = 0;
};

// Takes the guard. When another instance holds it, sends it the show request
// unless `sendShow` is false and returns nullptr: this process must end
// without touching any file. When the guard cannot be set up for another
// reason the program runs without it (a guard that guards nothing is
// returned).
std::unique_ptr<SingleInstance> acquireSingleInstance(bool sendShow);

// Appends the report of a fatal signal or an uncaught exception (message and
// stack trace) to `crashLog` as well as to standard error. A log that cannot
// be opened is ignored.
// The report runs on an alternate signal stack, so that a thread that has
// overflowed its own stack is reported too; the calling thread gets one here.
void installCrashReport(const std::string& crashLog);

// Reads the time zone (TZ, else the system's) that local-time conversions
// use; call at start-up before any thread starts.
void loadTimeZone();

// Gives the calling thread an alternate signal stack (kept until the thread
// ends) on which the fault report of installCrashReport runs after a stack
// overflow. Every thread that runs code fed from outside calls it first; a
// thread that has one already keeps it.
void prepareFaultStack();

// Blocks SIGTERM and SIGINT in the calling thread and every thread it starts
// later; call first thing in main.
void blockTerminationSignals();
// Waits until SIGTERM or SIGINT arrives; returns its number.
int waitForTermination();
// Sends SIGTERM to this process, which ends the wait above.
void requestTermination();

// Shows an error to the user: on the desktop when one is reachable, always on
// standard error.
void msgBox(const std::string& text);

}  // namespace tallox::platform
