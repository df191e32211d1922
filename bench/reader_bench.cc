// The reading library on the largest resource file and on the smallest:
// open it by path, find one key, load that item as a list, close. The
// counters give the bytes each step reads (open: the walk, the header and
// the index; load: the item's record), beside the size of the file.
//
// Files are written once per process by the system's own writer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

std::string Key(int i) {
  char key[24];
  std::snprintf(key, sizeof key, "Topic%05d", i);
  return key;
}

// A resource file of count items, each a list of 3 lines, on disk.
const std::string& FileOf(int count) {
  static std::string paths[2];
  std::string& path = paths[count == 1 ? 0 : 1];
  if (!path.empty()) return path;
  std::vector<testing::Store> stores;
  for (int i = 0; i < count; ++i)
    stores.push_back({Key(i), {"Usage: app [options] FILE", " ", "  -h  this help"}});
  std::string bytes = testing::StoreRun("", stores);
  path = "/tmp/marvek_reader_bench_" + std::to_string(getpid()) + "_" + std::to_string(count) + ".res";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void OpenAndLoadOneItem(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  const std::string& path = FileOf(count);
  std::string key = Key(count / 2);
  std::uint64_t openBytes = 0;
  std::uint64_t loadBytes = 0;
  for (auto _ : state) {
    marvek_file* file = nullptr;
    if (marvek_open_path(path.c_str(), &file, nullptr) != MARVEK_OK) {
      state.SkipWithError("cannot open");
      return;
    }
    openBytes = marvek_bytes_read(file);
    std::size_t index = 0;
    marvek_item* item = nullptr;
    if (marvek_find_item(file, key.data(), key.size(), &index, nullptr) != MARVEK_OK ||
        marvek_load_list(file, index, &item, nullptr) != MARVEK_OK) {
      state.SkipWithError("cannot load");
      marvek_close(file);
      return;
    }
    benchmark::DoNotOptimize(marvek_list_count(item));
    loadBytes = marvek_bytes_read(file) - openBytes;
    marvek_item_free(item);
    marvek_close(file);
  }
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  state.counters["file_bytes"] = static_cast<double>(file.tellg());
  state.counters["open_bytes_read"] = static_cast<double>(openBytes);
  state.counters["load_bytes_read"] = static_cast<double>(loadBytes);
}
BENCHMARK(OpenAndLoadOneItem)->Arg(1)->Arg(16380)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace marvek

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int count : {1, 16380}) std::remove(marvek::FileOf(count).c_str());
  return 0;
}
