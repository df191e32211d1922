// SPDX-License-Identifier: MIT
// A test fixture for structures that own heap blocks: the streamable types
// are registered, and every test must end with the heap as it found it.
#pragma once

#include <gtest/gtest.h>

#include "base/heap.h"
#include "support/registered_types.h"

namespace marvek::testing {

class HeapBalancedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureTypesRegistered();
    before_ = CurrentHeapCounts();
  }
  void TearDown() override {
    EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before_.LiveBlocks);
    EXPECT_EQ(CurrentHeapCounts().LiveBytes, before_.LiveBytes);
  }

  HeapCounts before_;
};

}  // namespace marvek::testing
