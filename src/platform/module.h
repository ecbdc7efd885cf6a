#pragma once
// Modules of the program: code with libraries that the program needs only now
// and then (the HTTPS client of the holiday service), built as a library of
// its own beside the program and loaded at its first use, so that an
// ordinary start neither maps nor initialises those libraries.
#include <string>

namespace tallox::platform {

// The address of `symbol` in the module `name` ("tallox-https"), loading the
// module at the first call: from the program's own folder, else by the
// system's search for libraries. nullptr when the module or the symbol is
// missing; `error` (when given) then receives the system's reason.
void* moduleSymbol(const std::string& name, const char* symbol, std::string* error = nullptr);

// The address of `symbol` in the system library `file` (its full name, such
// as "libcairo.so.2"), loading the library at the first call. nullptr when
// the library or the symbol is missing; `error` (when given) then receives
// the system's reason.
void* librarySymbol(const std::string& file, const char* symbol, std::string* error = nullptr);

}  // namespace tallox::platform
