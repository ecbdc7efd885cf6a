#pragma once
// A fixture with a store on a fresh data folder as the PC "desk" opens it,
// and helpers that record time for it and for other PCs of the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/i18n.h"
#include "store/store.h"
#include "support/sandbox.h"

namespace tallox::test {

class DeskStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TALLOX_PC", "desk", 1);
    auto r = newStore((tmp / "data").string(), (tmp / "local").string());
    ASSERT_TRUE(r) << r.error().message();
    st = std::move(*r);
  }
  void TearDown() override {
    unsetenv("TALLOX_PC");
    resetLangForTest();
  }

  void add(const Segs& list) {
    Error e = st->AddSegs("desk", list);
    ASSERT_FALSE(e) << e.message();
  }
  // Time recorded by another PC of the data folder, through its own store.
  void addOther(const std::string& pc, const Segs& list) {
    setenv("TALLOX_PC", pc.c_str(), 1);
    auto other = newStore((tmp / "data").string(), (tmp / ("local-" + pc)).string());
    setenv("TALLOX_PC", "desk", 1);
    ASSERT_TRUE(other) << other.error().message();
    Error e = (*other)->AddSegs(pc, list);
    ASSERT_FALSE(e) << e.message();
  }

  TempDir tmp;
  std::unique_ptr<Store> st;
};

}  // namespace tallox::test
