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
#include <fcntl.h>
#include <libintl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "support/stored_files.h"

// Every allocation of the process is counted, to show what a load makes:
// glibc's own functions do the work.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
namespace {
std::size_t allocations = 0;
}  // namespace
extern "C" void* malloc(std::size_t size) {
  ++allocations;
  return __libc_malloc(size);
}
extern "C" void* realloc(void* block, std::size_t size) {
  ++allocations;
  return __libc_realloc(block, size);
}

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
  static std::map<int, std::string> paths;
  std::string& path = paths[count];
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

// Loads alone, of a file open already and indexes found already: keys in
// key order, every 7th (their records lie near one another: the handle's
// window of records serves most), and keys in an order of no relation to
// where they lie (each load reads its record). The counter gives the
// allocations per load.
void LoadLists(benchmark::State& state, bool scattered) {
  marvek_file* file = nullptr;
  if (marvek_open_path(FileOf(kLargest).c_str(), &file, nullptr) != MARVEK_OK) {
    state.SkipWithError("cannot open");
    return;
  }
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < kLargest; i += 7) indexes.push_back(i);
  if (scattered) std::shuffle(indexes.begin(), indexes.end(), std::mt19937(7));
  std::size_t next = 0;
  std::size_t before = allocations;
  for (auto _ : state) {
    marvek_item* item = nullptr;
    if (marvek_load_list(file, indexes[next++ % indexes.size()], &item, nullptr) != MARVEK_OK) {
      state.SkipWithError("cannot load");
      break;
    }
    benchmark::DoNotOptimize(marvek_list_count(item));
    marvek_item_free(item);
  }
  state.counters["allocations_per_load"] =
      static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
  state.SetLabel(scattered ? "keys in no order" : "every 7th key in order");
  marvek_close(file);
}
void LoadNearby(benchmark::State& state) { LoadLists(state, false); }
void LoadScattered(benchmark::State& state) { LoadLists(state, true); }
BENCHMARK(LoadNearby);
BENCHMARK(LoadScattered);

// The same from memory, in place: the item points into the buffer.
void LoadInPlace(benchmark::State& state) {
  static std::string bytes;
  if (bytes.empty()) {
    std::ifstream in(FileOf(kLargest), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  marvek_file* file = nullptr;
  if (marvek_open_memory_with(bytes.data(), bytes.size(), MARVEK_OPEN_IN_PLACE, &file, nullptr) !=
      MARVEK_OK) {
    state.SkipWithError("cannot open");
    return;
  }
  std::size_t next = 0;
  std::size_t before = allocations;
  for (auto _ : state) {
    marvek_item* item = nullptr;
    if (marvek_load_list(file, (next += 7) % kLargest, &item, nullptr) != MARVEK_OK) {
      state.SkipWithError("cannot load");
      break;
    }
    benchmark::DoNotOptimize(marvek_list_count(item));
    marvek_item_free(item);
  }
  state.counters["allocations_per_load"] =
      static_cast<double>(allocations - before) / static_cast<double>(state.iterations());
  marvek_close(file);
}
BENCHMARK(LoadInPlace);

// The same messages as a .mo catalog: the 3 lines joined by LF, under the
// same keys, sorted (no hash table, so lookups halve as marvek's do).
void PutU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string Catalog(int entries) {
  std::string message = std::string(kLines[0]) + "\n" + kLines[1] + "\n" + kLines[2];
  std::vector<std::string> keys;
  for (int i = 0; i < entries; ++i) keys.push_back(Key(i));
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
// ever bound in a child process, "bench0" in this one; a folder of its own
// for each count of entries.
std::string IntlFolder(int entries = kLargest) {
  static std::map<int, std::string> folders;
  std::string& folder = folders[entries];
  if (!folder.empty()) return folder;
  folder = Folder() + "/locale" + std::to_string(entries);
  std::string messages = folder + "/C.UTF-8/LC_MESSAGES";
  ::mkdir(folder.c_str(), 0755);
  ::mkdir((folder + "/C.UTF-8").c_str(), 0755);
  ::mkdir(messages.c_str(), 0755);
  std::string catalog = messages + "/catalog.mo";
  std::ofstream(catalog, std::ios::binary) << Catalog(entries);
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

// The copy a snapshot needs and nothing else: open the file, read its
// header for where the index stands, and read the index (to the end of the
// file) into fresh memory, as any reader that keeps the index as it was
// must; the descriptor stays open, as the handle's does.
bool CopyFloorRound(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  unsigned char header[12];
  if (::fstat(fd, &info) != 0 || ::pread(fd, header, sizeof header, 0) != 12) return false;
  long long indexAt =
      header[8] | header[9] << 8 | header[10] << 16 | static_cast<long long>(header[11]) << 24;
  auto length = static_cast<std::size_t>(info.st_size - indexAt);
  auto* copy = static_cast<unsigned char*>(std::malloc(length));
  bool read = copy != nullptr && ::pread(fd, copy, length, indexAt) == static_cast<ssize_t>(length);
  benchmark::DoNotOptimize(copy);
  return read;
}

bool IntlRound(const char* folder, const std::string& key) {
  bindtextdomain("fresh", folder);
  const char* found = dgettext("fresh", key.c_str());
  return found != key.c_str() && std::strncmp(found, kLines[0], std::strlen(kLines[0])) == 0;
}

// The child's side: `marvek_reader_bench --fresh-round marvek|intl|floor
// PATH FD COUNT`, in a process just started, so that neither library nor the
// allocator has anything of an earlier round; the result goes to
// descriptor FD.
int FreshRound(char** argv) {
  bool intl = std::strcmp(argv[2], "intl") == 0;
  bool floor = std::strcmp(argv[2], "floor") == 0;
  if (intl && std::setlocale(LC_ALL, "C.UTF-8") == nullptr) return 1;
  std::string key = Key(std::atoi(argv[5]) / 2);
  ChildRound mine;
  std::size_t heapBefore = HeapInUse();
  timespec start{};
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  mine.Done = floor ? CopyFloorRound(argv[3]) : intl ? IntlRound(argv[3], key) : MarvekRound(argv[3], key);
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  mine.Heap = HeapInUse() - heapBefore;
  mine.Seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                 static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
  return ::write(std::atoi(argv[4]), &mine, sizeof mine) == sizeof mine ? 0 : 1;
}

// Starts this program anew for one round and reads what it measured.
ChildRound InChild(const char* kind, const std::string& path, int count) {
  int ends[2];
  ChildRound got;
  if (::pipe(ends) != 0) return got;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string fd = std::to_string(ends[1]);
    std::string items = std::to_string(count);
    const char* argv[] = {"marvek_reader_bench", "--fresh-round", kind, path.c_str(), fd.c_str(),
                          items.c_str(),         nullptr};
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
void FreshRounds(benchmark::State& state, const char* kind, const std::string& path, int count) {
  std::size_t heap = 0;
  for (auto _ : state) {
    ChildRound got = InChild(kind, path, count);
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
  int count = static_cast<int>(state.range(0));
  const std::string& path = FileOf(count);
  std::ifstream(path, std::ios::binary).ignore(1 << 30);  // the page cache warm
  FreshRounds(state, "marvek", path, count);
}
BENCHMARK(FreshOpenAndFirstLookup)
    ->Arg(1000)
    ->Arg(kLargest)
    ->Iterations(kFreshRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void FreshCopyFloor(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  const std::string& path = FileOf(count);
  std::ifstream(path, std::ios::binary).ignore(1 << 30);
  FreshRounds(state, "floor", path, count);
}
BENCHMARK(FreshCopyFloor)
    ->Arg(1000)
    ->Arg(kLargest)
    ->Iterations(kFreshRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void FreshIntlOpenAndFirstLookup(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  std::string folder = IntlFolder(count);
  std::ifstream(folder + "/C.UTF-8/LC_MESSAGES/catalog.mo", std::ios::binary).ignore(1 << 30);
  FreshRounds(state, "intl", folder, count);
}
BENCHMARK(FreshIntlOpenAndFirstLookup)
    ->Arg(1000)
    ->Arg(kLargest)
    ->Iterations(kFreshRounds)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The three side by side: each iteration a round of each kind, each in a
// new process, in an order that turns from iteration to iteration, so that
// they meet the same load. The counters give the medians of the children's
// own times and of the ratios taken within each iteration.
void FreshSideBySide(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  const std::string& path = FileOf(count);
  std::string folder = IntlFolder(count);
  std::ifstream(path, std::ios::binary).ignore(1 << 30);
  std::ifstream(folder + "/C.UTF-8/LC_MESSAGES/catalog.mo", std::ios::binary).ignore(1 << 30);
  const char* kinds[] = {"marvek", "floor", "intl"};
  std::vector<double> seconds[3];
  std::vector<double> overFloor;
  std::vector<double> overIntl;
  std::size_t turn = 0;
  for (auto _ : state) {
    double got[3] = {};
    for (std::size_t k = 0; k < 3; ++k) {
      std::size_t kind = (turn + k) % 3;
      ChildRound round = InChild(kinds[kind], kind == 2 ? folder : path, count);
      if (!round.Done) {
        state.SkipWithError("a round found no message");
        return;
      }
      got[kind] = round.Seconds;
    }
    ++turn;
    for (std::size_t k = 0; k < 3; ++k) seconds[k].push_back(got[k]);
    overFloor.push_back(got[0] / got[1]);
    overIntl.push_back(got[0] / got[2]);
    state.SetIterationTime(got[0]);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["marvek_us"] = median(seconds[0]) * 1e6;
  state.counters["floor_us"] = median(seconds[1]) * 1e6;
  state.counters["intl_us"] = median(seconds[2]) * 1e6;
  state.counters["marvek_over_floor"] = median(overFloor);
  state.counters["marvek_over_intl"] = median(overIntl);
}
BENCHMARK(FreshSideBySide)
    ->Arg(1000)
    ->Arg(kLargest)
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
  if (argc == 6 && std::strcmp(argv[1], "--fresh-round") == 0) return marvek::FreshRound(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string command = "rm -rf " + marvek::Folder();
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
