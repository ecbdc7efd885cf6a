#pragma once
// What the other Linux units need of the desktop shell.
#include <string>

namespace tallox::platform {

// Opens a file or link with the desktop's default handler (GIO) while the
// shell runs: `handled` tells whether the shell runs, the result whether a
// handler took the target.
bool openWithDesktop(const std::string& target, bool& handled);

}  // namespace tallox::platform
