#pragma once
// The desktop shell: opening files, folders and links with their associated
// programs, and the start-at-login entry.
#include <string>

#include "core/result.h"

namespace tallox::platform {

// Opens a file, folder or link with the desktop's opener (xdg-open on Linux),
// handed over as one argument of a spawned process, never through a shell.
// Errors: "nelze otevřít %s" (through T) with the target.
Error openWithShell(const std::string& target);

struct AutostartState {
  bool on = false;       // a start-up entry exists and is not blank
  bool current = false;  // it starts this program (its current path)
};

// Reads the start-at-login entry (on Linux the XDG autostart file
// $XDG_CONFIG_HOME/autostart/tallox.desktop).
AutostartState autostartState();

// Creates (on) or removes (off) the start-at-login entry; it starts this
// program with "--tray". Errors: the system's.
Error setAutostart(bool on);

// The path of the autostart entry.
std::string autostartPath();

}  // namespace tallox::platform
