#pragma once
// File-system calls that the portable code needs beyond std::filesystem:
// durable writes, plain reads and renames with the system's error texts.
#include <string>

#include "core/result.h"

namespace tallox::platform {

// Creates or truncates path (mode 0644), writes the bytes and flushes them to
// the disk. Errors: the system's, naming the path.
Error writeFileDurable(const std::string& path, const std::string& bytes);

// Reads a whole file. Errors: the system's, naming the path.
Result<std::string> readFileBytes(const std::string& path);

// Renames from over to, replacing to. Errors: the system's, naming both.
Error renameReplace(const std::string& from, const std::string& to);

// Deletes a file; a missing file is no error.
Error removeFile(const std::string& path);

// The computer's network name, or "" when it cannot be had.
std::string hostName();

}  // namespace tallox::platform
