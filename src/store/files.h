#pragma once
// Whole-file writes and JSON files in the data and local folders.
//
// Every file is written whole: to the path plus ".tmp", then renamed over the
// target (one retry after 200 ms), so that a reader sees the old or the new
// content, never a partial one. Readers treat a missing or damaged file as
// absent; before a write replaces (or a delete removes) a file that exists but
// can no longer be read, that file is moved aside as "<name>.damaged-<time>"
// and reported on standard error, so that nothing it still held is lost.
#include <functional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace tallox {

// Tells whether a parsed document still has the shape its reader expects.
using JsonShape = std::function<bool(const Json&)>;

// Writes bytes to path through path + ".tmp" and a rename. On failure the
// target keeps its previous content and the temporary file is removed.
// Errors: the system's ("open …: permission denied", "rename …: …").
Error writeFileAtomic(const std::string& path, const std::string& bytes);

// Serialises value in the file form (one blank per level, no final line
// feed, <>& escaped) and writes it atomically. When the existing file cannot
// be parsed, or `shape` rejects it, it is kept aside first.
Error writeJSON(const std::string& path, const Json& value, const JsonShape& shape = {});

// Reads and parses a whole file. Errors: the system's for a missing or
// unreadable file, the parser's for damaged content.
Result<Json> readJSON(const std::string& path);

// Deletes a data file; a missing file is no error. A damaged file is kept
// aside instead of deleted (see above).
Error removeDataFile(const std::string& path, const JsonShape& shape = {});

// Moves an unreadable file aside when it exists and does not parse (or does not
// have `shape`). Returns the error of the move, if any.
Error keepDamaged(const std::string& path, const JsonShape& shape = {});

// Reads a whole file into text. Errors: the system's.
Result<std::string> readTextFile(const std::string& path);

// Creates a folder with all missing parents (permissions 0755).
Error makeDirs(const std::string& path);

// True when a name taken from outside can be used as one folder or file name:
// not empty, not "." or "..", without "/", "\" or NUL.
bool isPlainName(const std::string& name);

}  // namespace tallox
