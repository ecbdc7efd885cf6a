// The change-watch on Windows: none yet, so the readers compare file
// identities at every read (platform/watch.h).
//
// ReadDirectoryChangesW reports a folder's changes, but its completion reaches
// the process after the change has been made (as an APC to the thread that
// asked, and under Wine through the wineserver): a change made just before a
// request could still be unreported when the request reads the reports, and
// the request would use the version kept. The readers rely on a watch only
// when a change is reported before the call that made it returns, as inotify
// does on Linux.
#include "platform/watch.h"

namespace tallox::platform {

std::unique_ptr<ChangeWatch> ChangeWatch::create() {
  return nullptr;
}

bool ChangeWatch::reliable(const std::string&) {
  return false;
}

}  // namespace tallox::platform
