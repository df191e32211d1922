// SPDX-License-Identifier: MIT
// The reading library on the largest resource file and on the smallest:
// open it by path, find one key, load that item as a list, close. The
// counters give the bytes each step reads (open: the walk, the header and
// the index; load: the item's record), beside the size of the file, and the
// heap a handle holds once it has opened and found one key.
//
// Beside it, the same 16380 messages as a gettext catalog (.mo), looked up
// through the C library's libintl, which maps the catalog and halves over
// its tables. A program's first lookup is timed the same way for both: each
// round in a new child process (libintl keeps a catalog loaded for ever
// once it is used, and a process that bound many domains searches a longer
// list of them), the child's own time of that one round. And the header
// walk over a chain of 64 MiB of "FBOV" blocks, by path and from memory.
//
// Files are written once per process by the system's own writer.
#include <benchmark/benchmark.h>
#include <libintl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

constexpr int kLargest = 16380;
const char* const kLines[] = {"Usage: app [options] FILE", " ", "  -h  this help"};

std::string Key(int i) {
  char key[24];
  std::snprintf(key, sizeof key, "Topic%05d", i);
  return key;
}

std::string Folder() {
  static std::string folder;
  if (folder.empty()) {
    folder = "/tmp/marvek_reader_bench_" + std::to_string(getpid());
    ::mkdir(folder.c_str(), 0755);
  }
  return folder;
}

// A resource file of count items, each a list of 3 lines, on disk.
const std::string& FileOf(int count) {
  static std::string paths[2];
  std::string& path = paths[count == 1 ? 0 : 1];
  if (!path.empty()) return path;
  std::vector<testing::Store> stores;
  for (int i = 0; i < count; ++i) stores.push_back({Key(i), {kLines[0], kLines[1], kLines[2]}});
  std::string bytes = testing::StoreRun("", stores);
  path = Folder() + "/items_" + std::to_string(count) + ".res";
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Small blocks and those the allocator maps on their own alike.
std::size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void OpenAndLoadOneItem(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  const std::string& path = FileOf(count);
  std::string key = Key(count / 2);
  std::uint64_t openBytes = 0;
  std::uint64_t loadBytes = 0;
  std::size_t heap = 0;
  for (auto _ : state) {
    std::size_t heapBefore = HeapInUse();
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
    heap = HeapInUse() - heapBefore;  // the handle, once it has found a key
    marvek_close(file);
  }
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  state.counters["file_bytes"] = static_cast<double>(file.tellg());
  state.counters["open_bytes_read"] = static_cast<double>(openBytes);
  state.counters["load_bytes_read"] = static_cast<double>(loadBytes);
  state.counters["heap_bytes_held"] = static_cast<double>(heap);
}
BENCHMARK(OpenAndLoadOneItem)->Arg(1)->Arg(kLargest)->Unit(benchmark::kMicrosecond);

// Each further key of a file open already: find it and load its list.
void FurtherLookups(benchmark::State& state) {
  marvek_file* file = nullptr;
  if (marvek_open_path(FileOf(kLargest).c_str(), &file, nullptr) != MARVEK_OK) {
    state.SkipWithError("cannot open");
    return;
  }
  std::vector<std::string> keys;
  for (int i = 0; i < kLargest; i += 7) keys.push_back(Key(i));
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& key = keys[next++ % keys.size()];
    std::size_t index = 0;
    marvek_item* item = nullptr;
    if (marvek_find_item(file, key.data(), key.size(), &index, nullptr) != MARVEK_OK ||
        marvek_load_list(file, index, &item, nullptr) != MARVEK_OK) {
      state.SkipWithError("cannot load");
      break;
    }
    benchmark::DoNotOptimize(marvek_list_count(item));
    marvek_item_free(item);
  }
  marvek_close(file);
}
BENCHMARK(FurtherLookups);

// The same messages as a .mo catalog: the 3 lines joined by LF, under the
// same keys, sorted (no hash table, so lookups halve as marvek's do).
void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string Catalog() {
  std::string message = std::string(kLines[0]) + "\n" + kLines[1] + "\n" + kLines[2];
  std::vector<std::string> keys;
  for (int i = 0; i < kLargest; ++i) keys.push_back(Key(i));
  auto count = static_cast<std::uint32_t>(keys.size());
  std::uint32_t originals = 28;
  std::uint32_t translations = originals + 8 * count;
  std::uint32_t strings = translations + 8 * count;
  std::string head;
  PutU32(head, 0x950412de);
  PutU32(head, 0);
  PutU32(head, count);
  PutU32(head, originals);
  PutU32(head, translations);
  PutU32(head, 0);
  PutU32(head, strings);
  std::string table;
  std::string text;
  std::uint32_t at = strings;
  std::vector<std::uint32_t> keyAt;
  for (const std::string& key : keys) {
    keyAt.push_back(at);
    text += key + '\0';
    at += static_cast<std::uint32_t>(key.size() + 1);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    PutU32(table, static_cast<std::uint32_t>(keys[i].size()));
    PutU32(table, keyAt[i]);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    PutU32(table, static_cast<std::uint32_t>(message.size()));
    PutU32(table, at);
    text += message + '\0';
    at += static_cast<std::uint32_t>(message.size() + 1);
  }
  return head + table + text;
}

// The catalog, under the domain names the benchmarks use: "fresh" is only
// ever bound in a child process, "bench0" in this one.
std::string IntlFolder() {
  static std::string folder;
  if (!folder.empty()) return folder;
  folder = Folder() + "/locale";
  std::string messages = folder + "/C.UTF-8/LC_MESSAGES";
  ::mkdir(folder.c_str(), 0755);
  ::mkdir((folder + "/C.UTF-8").c_str(), 0755);
  ::mkdir(messages.c_str(), 0755);
  std::string catalog = messages + "/catalog.mo";
  std::ofstream(catalog, std::ios::binary) << Catalog();
  for (const char* domain : {"fresh", "bench0"}) {
    std::string link = messages + "/" + domain + ".mo";
    if (::symlink(catalog.c_str(), link.c_str()) != 0) std::perror("symlink");
  }
  return folder;
}

// What a child measured of one round.
struct ChildRound {
  bool Done = false;
  double Seconds = 0;
  std::size_t Heap = 0;
};

// The rounds a child runs: what a program does first with its catalog,
// timed by the monotonic clock. marvek: open the file, find one key and
// load its list (the handle is left open, as a program keeps it). libintl:
// bind the catalog's domain and look the key up once (after setlocale,
// which a program does at its start anyway).
bool MarvekRound(const char* path, const std::string& key) {
  marvek_file* file = nullptr;
  std::size_t index = 0;
  marvek_item* item = nullptr;
  return marvek_open_path(path, &file, nullptr) == MARVEK_OK &&
         marvek_find_item(file, key.data(), key.size(), &index, nullptr) == MARVEK_OK &&
         marvek_load_list(file, index, &item, nullptr) == MARVEK_OK && marvek_list_count(item) == 3;
}

bool IntlRound(const char* folder, const std::string& key) {
  bindtextdomain("fresh", folder);
  const char* found = dgettext("fresh", key.c_str());
  return found != key.c_str() && std::strncmp(found, kLines[0], std::strlen(kLines[0])) == 0;
}

// The child's side: `marvek_reader_bench --fresh-round marvek|intl PATH FD`,
// in a process just started, so that neither library nor the allocator has
// anything of an earlier round; the result goes to descriptor FD.
int FreshRound(char** argv) {
  bool intl = std::strcmp(argv[2], "intl") == 0;
  if (intl && std::setlocale(LC_ALL, "C.UTF-8") == nullptr) return 1;
  std::string key = Key(kLargest / 2);
  ChildRound mine;
  std::size_t heapBefore = HeapInUse();
  timespec start{};
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  mine.Done = intl ? IntlRound(argv[3], key) : MarvekRound(argv[3], key);
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  mine.Heap = HeapInUse() - heapBefore;
  mine.Seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                 static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
  return ::write(std::atoi(argv[4]), &mine, sizeof mine) == sizeof mine ? 0 : 1;
}

// Starts this program anew for one round and reads what it measured.
ChildRound InChild(const char* kind, const std::string& path) {
  int ends[2];
  ChildRound got;
  if (::pipe(ends) != 0) return got;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string fd = std::to_string(ends[1]);
    const char* argv[] = {"marvek_reader_bench", "--fresh-round", kind, path.c_str(), fd.c_str(), nullptr};
    ::execv("/proc/self/exe", const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(ends[1]);
  if (child > 0 && ::read(ends[0], &got, sizeof got) != sizeof got) got = ChildRound{};
  ::close(ends[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return got;
}

// One round a benchmark iteration, each in a new process: the child's own
// time (manual time) and heap.
void FreshRounds(benchmark::State& state, const char* kind, const std::string& path) {
  std::size_t heap = 0;
  for (auto _ : state) {
    ChildRound got = InChild(kind, path);
    if (!got.Done) {
      state.SkipWithError("the round found no message");
      break;
    }
    state.SetIterationTime(got.Seconds);
    heap = got.Heap;
  }
  state.counters["heap_bytes_held"] = static_cast<double>(heap);
}

constexpr int kFreshRounds = 300;

void FreshOpenAndFirstLookup(benchmark::State& state) {
  const std::string& path = FileOf(kLargest);
  std::ifstream(path, std::ios::binary).ignore(1 << 30);  // the page cache warm
  FreshRounds(state, "marvek", path);
}
BENCHMARK(FreshOpenAndFirstLookup)->Iterations(kFreshRounds)->UseManualTime()->Unit(benchmark::kMicrosecond);

void FreshIntlOpenAndFirstLookup(benchmark::State& state) {
  std::string folder = IntlFolder();
  std::ifstream(folder + "/C.UTF-8/LC_MESSAGES/catalog.mo", std::ios::binary).ignore(1 << 30);
  FreshRounds(state, "intl", folder);
}
BENCHMARK(FreshIntlOpenAndFirstLookup)
    ->Iterations(kFreshRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void IntlFurtherLookups(benchmark::State& state) {
  std::string folder = IntlFolder();
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
    state.SkipWithError("no C.UTF-8 locale");
    return;
  }
  bindtextdomain("bench0", folder.c_str());
  std::vector<std::string> keys;
  for (int i = 0; i < kLargest; i += 7) keys.push_back(Key(i));
  std::size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(dgettext("bench0", keys[next++ % keys.size()].c_str()));
  std::setlocale(LC_ALL, "C");
}
BENCHMARK(IntlFurtherLookups);

// 64 MiB of "FBOV" blocks of length 0, each leading 8 bytes on, then a
// resource part: the walk passes every block.
const std::string& OverlayChain() {
  static std::string bytes;
  if (!bytes.empty()) return bytes;
  const char block[8] = {'F', 'B', 'O', 'V', 0, 0, 0, 0};
  std::size_t blocks = (std::size_t{64} << 20) / sizeof block;
  bytes.reserve(blocks * sizeof block + 64);
  for (std::size_t i = 0; i < blocks; ++i) bytes.append(block, sizeof block);
  std::string part = testing::StoreRun("", {{"Help", {"AB", "C"}}});
  // The part's positions count from its own base, the trailer's distance
  // too, so it reads the same behind the chain.
  bytes += part;
  return bytes;
}

const std::string& OverlayChainPath() {
  static std::string path;
  if (path.empty()) {
    path = Folder() + "/chain.res";
    std::ofstream(path, std::ios::binary) << OverlayChain();
  }
  return path;
}

void OverlayWalk(benchmark::State& state) {
  bool byPath = state.range(0) == 1;
  const std::string& bytes = OverlayChain();
  const std::string& path = OverlayChainPath();
  for (auto _ : state) {
    marvek_file* file = nullptr;
    marvek_error error{};
    marvek_code code = byPath ? marvek_open_path(path.c_str(), &file, &error)
                              : marvek_open_memory(bytes.data(), bytes.size(), &file, &error);
    if (code != MARVEK_OK || marvek_item_count(file) != 1) {
      state.SkipWithError(error.message);
      break;
    }
    state.counters["part_offset"] = static_cast<double>(marvek_part_offset(file));
    marvek_close(file);
  }
  state.SetLabel(byPath ? "by path" : "from memory");
}
BENCHMARK(OverlayWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marvek

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--fresh-round") == 0) return marvek::FreshRound(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string command = "rm -rf " + marvek::Folder();
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
