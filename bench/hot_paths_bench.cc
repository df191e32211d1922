// SPDX-License-Identifier: MIT
// The hot paths of a run at the largest legal sizes: reading the largest
// text file into the string list, appending 16380 lines to the string list,
// the heap's allocations and releases of them, FindKey in a full resource
// index, and loading an index of 16380 entries.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/run_globals.h"
#include "app/text_reader.h"
#include "base/heap.h"
#include "collections/item_collection.h"
#include "lists/string_list.h"
#include "resources/resource_index.h"
#include "resources/resource_index_entry.h"
#include "support/memory_stream.h"

namespace marvek {
namespace {

LongString LineOf(int length, int seed) {
  std::string text(static_cast<std::size_t>(length), 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (seed + i) % 26);
  return LongString(text);
}

LongString KeyOf(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "Key%05d", number);
  return LongString(text);
}

// A full index: MaxCapacity keys in order.
void FillIndex(ResourceIndex& index) {
  for (int i = 0; i < MaxCapacity; ++i) {
    LongString key = KeyOf(i);
    ResourceIndexEntry* entry = MakeResourceIndexEntry(key.Counted());
    SetEntryItemPosition(entry, 12 + 14 * i);
    SetEntryItemSize(entry, 14);
    index.Add(entry);
  }
}

void AppendLargestText(benchmark::State& state) {
  LongString line = LineOf(255, 7);
  for (auto _ : state) {
    StringList lines(10, 10);
    for (int i = 0; i < MaxCapacity; ++i) lines.Add(MakeHeapString(line));
    benchmark::DoNotOptimize(lines.ItemCount);
  }
  state.SetItemsProcessed(state.iterations() * MaxCapacity);
}
BENCHMARK(AppendLargestText)->Unit(benchmark::kMillisecond);

// The reader over the largest legal text (16380 lines of 255 bytes, CR LF
// after each), from a file, into a fresh list each time. The console is not
// open here, so no progress text is written: the reading is what is timed,
// its read calls included.
void ReadLargestText(benchmark::State& state) {
  char path[] = "/tmp/marvek-bench-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::close(fd);
  {
    std::ofstream text(path, std::ios::binary);
    for (int i = 0; i < MaxCapacity; ++i) text << LineOf(255, i).View() << "\r\n";
  }
  FileName name(path);
  for (auto _ : state) {
    Lines = new StringList(10, 10);
    ReadTextFile(name);
    benchmark::DoNotOptimize(Lines->ItemCount);
    delete Lines;
    Lines = nullptr;
  }
  ::unlink(path);
  state.SetBytesProcessed(state.iterations() * MaxCapacity * 257);
}
BENCHMARK(ReadLargestText)->Unit(benchmark::kMillisecond);

// 16380 blocks of the size of a 255-byte line, made and then released in
// the order they were made, as a run's list makes and frees its strings.
void HeapLinesMadeAndReleased(benchmark::State& state) {
  std::vector<void*> blocks(MaxCapacity);
  for (auto _ : state) {
    for (auto& block : blocks) block = Allocate(256);
    for (auto& block : blocks) Release(block, 256);
  }
  state.SetItemsProcessed(state.iterations() * MaxCapacity);
}
BENCHMARK(HeapLinesMadeAndReleased)->Unit(benchmark::kMicrosecond);

void FindKeyInFullIndex(benchmark::State& state) {
  ResourceIndex index(0, 8);
  FillIndex(index);
  // Keys made beforehand, so only the search is timed.
  std::vector<LongString> probes;
  for (int i = 0; i < MaxCapacity; ++i) probes.push_back(KeyOf((i * 7919) % MaxCapacity));
  std::size_t next = 0;
  for (auto _ : state) {
    std::int16_t at = 0;
    bool found = index.FindKey(probes[next].Counted(), at);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(at);
    if (++next == probes.size()) next = 0;
  }
}
BENCHMARK(FindKeyInFullIndex);

void LoadFullIndex(benchmark::State& state) {
  ResourceIndex source(0, 8);
  FillIndex(source);
  testing::MemoryStream stored;
  source.StoreToStream(stored);
  for (auto _ : state) {
    testing::MemoryStream input(stored.Bytes());
    ResourceIndex loaded;
    loaded.LoadFromStream(input);
    benchmark::DoNotOptimize(loaded.ItemCount);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(stored.Bytes().size()));
}
BENCHMARK(LoadFullIndex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marvek
