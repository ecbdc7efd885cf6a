#pragma once
// Start-up and life cycle: the only code that knows every part.
#include <string>
#include <vector>

#include "core/result.h"

namespace tallox {

class Store;
class Tracker;
class Publisher;
class API;

// The application object, published once start-up has made every part and
// only read afterwards.
struct App {
  Store& store;
  Tracker& tracker;
  Publisher& publisher;
  API& api;
  std::string url;  // the page URL with the access token
};

// The published application, or nullptr during start-up.
const App* theApp();

// The data folder: TALLOX_DATA; else "Tallox_data" beside the program when it
// exists or can be created there; else the user's data home joined with
// "Tallox".
std::string dataDir();

// The local folder: TALLOX_LOCAL; else the user's configuration home joined
// with "Tallox"; else the temporary folder joined with "Tallox".
std::string localDir();

// Whether "--tray" (in any letter case) stands among the arguments after the
// program name.
bool hasTrayFlag(const std::vector<std::string>& args);

// Test builds only (CMake option TALLOX_TEST_CLOCK): when TALLOX_TEST_NOW
// holds an instant (Unix seconds or a local "YYYY-MM-DDTHH:MM[:SS]", see
// parseClockInstant), the process clock starts there and runs on; a value of
// another form is the returned error. Other builds never read the variable
// and always return no error. Call at start-up, after platform::loadTimeZone (a local
// date-time is read in the process zone).
Error startTestClock();

// Runs the program; returns the exit status.
int runMain(int argc, char** argv);

// Stores the open segment and stops the parts that run tasks.
void shutdown();

}  // namespace tallox
