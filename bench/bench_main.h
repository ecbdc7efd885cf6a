#pragma once
// The entry of the Google Benchmark programs: builds the dense fixture in a
// temporary folder, opens it as its first PC, lets the program register its
// benchmarks, runs them and removes the folder.
#include <functional>

#include "fixture.h"

namespace tallox::bench {

int benchMain(int argc, char** argv,
              const std::function<void(const DenseFixture&, Store&)>& registerAll);

}  // namespace tallox::bench
