#pragma once
// File-system paths from the program's texts, which are UTF-8 on every
// system, and back. A path made from a plain std::string takes the system's
// narrow code page instead, which on Windows is not UTF-8: a folder named
// "Jiří" would become another name there.
#include <filesystem>
#include <string>
#include <string_view>

namespace tallox {

// The path that a UTF-8 text names.
std::filesystem::path fsPath(std::string_view utf8);

// The UTF-8 text of a path.
std::string pathText(const std::filesystem::path& p);

}  // namespace tallox
