#pragma once
// Files built into the program (the page, the fonts); see cmake/Embed.cmake.
#include <string_view>

namespace tallox {
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};
}  // namespace tallox
