#pragma once
// Test helpers: a temporary folder removed at the end of the test, file
// snapshots, and local-time instants in the test's zone.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "support/printers.h"

namespace tallox::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content);

// Another process overwrites the file in place (same inode, no rename) with
// `content`, which must have the file's size, and sets its modification time
// back to what it was: to a reader that compares names, sizes and
// modification times the file looks untouched. Throws when the sizes differ
// or the child fails.
void rewriteInPlaceElsewhere(const std::filesystem::path& p, const std::string& content);

// Every regular file under root (relative path → content) plus every folder
// (relative path + "/" → ""), for before/after comparisons.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& root);

// A local wall-clock instant in the process zone (the tests use Europe/Prague).
int64_t at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// A folder under the build tree for artefacts that a person may look at.
std::filesystem::path outputDir(const std::string& name);

}  // namespace tallox::test
