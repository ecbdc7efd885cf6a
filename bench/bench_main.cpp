#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace tallox::bench {

int benchMain(int argc, char** argv,
              const std::function<void(const DenseFixture&, Store&)>& registerAll) {
  setenv("TZ", "Europe/Prague", 1);
  tzset();
  benchmark::Initialize(&argc, argv);

  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "tallox-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::cerr << "cannot create a temporary folder\n";
    return 1;
  }
  const std::string root = tmpl;
  int rc = 1;
  if (auto fx = makeDenseFixture(root)) {
    // The readers read a file again at every read while it is younger than
    // two seconds (its times cannot yet tell a rewrite); the figures are those
    // of a settled folder, as a data folder is between its trackers' writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    if (auto st = openAs(*fx, fx->pcs.front())) {
      benchmark::AddCustomContext(
          "fixture", std::to_string(fx->pcs.size()) + " PCs, " + std::to_string(fx->segments) +
                         " segments, " + std::to_string(fx->projects.size()) + " projects with " +
                         std::to_string(fx->projectSegments) + " project segments");
      registerAll(*fx, **st);
      benchmark::RunSpecifiedBenchmarks();
      rc = 0;
    } else {
      std::cerr << st.error().message() << "\n";
    }
  } else {
    std::cerr << fx.error().message() << "\n";
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}

}  // namespace tallox::bench
