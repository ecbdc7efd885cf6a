/*
 * Converts between UTF-8 texts and std::filesystem paths by way of std::u8string, copying the
 * bytes one for one in both directions.
 */
#include "core/paths.h"

namespace tallox {

std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string pathText(const std::filesystem::path& p) {
  std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace tallox
