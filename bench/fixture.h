#pragma once
// A dense data folder for benchmarks: several PCs sharing one data folder,
// years of working days with several segments each, day notes, and a project
// catalogue with time on every project. Everything is written through the
// store's own operations, so the files are exactly what the program writes.
// The content is a pure function of the options (fixed random seed).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/store.h"

namespace tallox::bench {

struct DenseOptions {
  int pcs = 5;
  int years = 3;      // of history, ending at `end`
  int projects = 20;  // catalogue entries, each with time
  int64_t end = 0;    // last instant with time; 0 = 17 April 2025 12:00 local time
  uint32_t seed = 20250417;
};

struct DenseFixture {
  std::string dataDir;
  std::string localRoot;              // one local folder per PC below this
  std::vector<std::string> pcs;       // PC ids; the first one is "this PC" for openAs
  std::vector<std::string> projects;  // catalogue ids
  int64_t from = 0;                   // first day with time
  int64_t end = 0;                    // last instant with time (a natural "now")
  int64_t segments = 0;               // office segments written, before merging
  int64_t projectSegments = 0;        // project segments written, before merging
};

// Fills `root` (created when missing) with a dense data folder below
// root/data and local folders below root/local. Sets TALLOX_PC while it
// writes and leaves it set to the first PC. Errors: those of the store
// (folders, writes, the random source for project ids).
Result<DenseFixture> makeDenseFixture(const std::string& root, const DenseOptions& opt = {});

// Opens the fixture's data folder as the PC `pc` would (TALLOX_PC = pc, its
// own local folder). Errors: the store's.
Result<std::unique_ptr<Store>> openAs(const DenseFixture& fx, const std::string& pc);

}  // namespace tallox::bench
