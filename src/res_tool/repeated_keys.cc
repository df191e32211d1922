// SPDX-License-Identifier: MIT
#include "res_tool/repeated_keys.h"

#include <algorithm>
#include <cstddef>

#include "base/heap.h"
#include "res_tool/problem_lines.h"

namespace marvek {

int TellRepeatedKeys(const ItemList& items, TextWriter& err) {
  int count = items.Count();
  if (count < 2) return 0;
  // The items in key order, the order given kept among equal keys, so that
  // each one's neighbour before it in a run of one key is the item given
  // just before it with that key. Sorting takes n log n where a list of
  // thousands of items is usual.
  auto bytes = static_cast<std::size_t>(count) * sizeof(int);
  int* order = static_cast<int*>(Allocate(bytes));
  int* earlier = static_cast<int*>(Allocate(bytes));
  for (int i = 0; i < count; ++i) {
    order[i] = i;
    earlier[i] = -1;
  }
  std::stable_sort(order, order + count, [&items](int a, int b) { return items.Key(a) < items.Key(b); });
  for (int k = 1; k < count; ++k) {
    if (items.Key(order[k]) == items.Key(order[k - 1])) earlier[order[k]] = order[k - 1];
  }
  int told = 0;
  for (int i = 0; i < count; ++i) {
    if (earlier[i] < 0) continue;
    StartProblem(err, items.Text(i)).Put("the key ");
    err.PutShown(items.Key(i));
    err.Put(" is given twice, also to ");
    err.Put(items.Text(earlier[i]));
    err.Put("; this later text wins\n");
    ++told;
  }
  err.Flush();
  Release(order, bytes);
  Release(earlier, bytes);
  return told;
}

}  // namespace marvek
