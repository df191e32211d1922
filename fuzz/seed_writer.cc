// SPDX-License-Identifier: MIT
// Writes the seed corpus of the fuzz targets: records, resource files and
// texts made by the system's own code.
//
// Usage: marvek_seed_writer <corpus folder>
// Makes <folder>/get_object, <folder>/resource_open and <folder>/text_reader,
// and the executables' seeds in <folder>/reader_api and <folder>/dump too.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "collections/sorted_string_collection.h"
#include "collections/sorted_zstring_collection.h"
#include "fuzz_support.h"
#include "lists/bounded_list.h"
#include "lists/object_holder.h"
#include "lists/queue_list.h"
#include "lists/stack_list.h"
#include "lists/string_list.h"
#include "resources/resource_file.h"
#include "support/byte_string.h"
#include "support/executable_image.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"
#include "support/stored_files.h"

namespace marvek {
namespace {

// The corpus root, shared by all the writers. main sets it from argv[1] before the first Save,
// which builds each path as folder/target/name.
std::string folder;

// Binary mode keeps CR, LF and NUL bytes as given, and an existing seed of that name is replaced.
// fopen makes no folders, so main must have made the target's folder first.
void Save(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string path = folder + "/" + target + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fuzzing::Finding("cannot write a seed");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Builds each object in memory and saves what RecordOf makes of it. text is the one list not
// handed to a container or holder, so it is deleted by hand at the end.
void WriteRecords() {
  StringList* text = testing::MakeLines({"AB", "C"});
  Save("get_object", "string_list", testing::RecordOf(text));
  StringList empty(10, 10);
  Save("get_object", "empty_string_list", testing::RecordOf(&empty));

  StackList stack(4, 4);
  stack.Push(testing::MakeLines({"pushed"}));
  Save("get_object", "stack_list", testing::RecordOf(&stack));

  QueueList queue(10, 10);
  queue.Push(new StringList(10, 10));
  // A null element beside a real one, so that one record holds both cases.
  queue.Push(nullptr);
  Save("get_object", "queue_list", testing::RecordOf(&queue));

  BoundedList bounded(2, 2);
  // Two adds then fill the list exactly to this limit, without going past it.
  bounded.MaxCount = 2;
  bounded.Add(testing::MakeLines({"old"}));
  bounded.Add(testing::MakeLines({"new"}));
  Save("get_object", "bounded_list", testing::RecordOf(&bounded));

  ObjectHolder holder;
  holder.HeldObject = testing::MakeLines({"C"});
  Save("get_object", "holder", testing::RecordOf(&holder));
  ObjectHolder omitted;
  omitted.OmitObject = 1;
  Save("get_object", "holder_omitted", testing::RecordOf(&omitted));

  SortedStringCollection strings(10, 10);
  strings.Add(MakeHeapString(LongString("A")));
  strings.Add(MakeHeapString(LongString("B")));
  Save("get_object", "sorted_strings", testing::RecordOf(&strings));

  SortedZStringCollection zstrings(10, 10);
  // Both strings come from one stream: the second read goes on where the first stopped.
  testing::MemoryStream zsource(testing::ByteString({0x01, 0x00, 0x41, 0x01, 0x00, 0x42}));
  zstrings.Add(zsource.ReadZString());
  zstrings.Add(zsource.ReadZString());
  Save("get_object", "sorted_zstrings", testing::RecordOf(&zstrings));

  ItemCollection mixed(4, 4);
  mixed.Add(new ObjectHolder());
  mixed.Add(testing::MakeLines({"x", "y"}));
  Save("get_object", "item_collection", testing::RecordOf(&mixed));
  delete text;
}

// A resource part with Hello stored under the given keys into bytes, as the
// compiler stores them.
std::string StoreKeys(const std::string& bytes, std::initializer_list<const char*> keys) {
  // One store per key, each with the single line Hello. The result is a new string, so calls can
  // be nested to store on top of an earlier store.
  std::vector<testing::Store> stores;
  for (const char* key : keys) stores.push_back({key, {"Hello"}});
  return testing::StoreRun(bytes, stores);
}

void WriteResourceFiles() {
  Save("resource_open", "new_part", StoreKeys("", {"Txt"}));
  // The inner result is the outer call's input, so the second store meets a key that is already
  // there.
  Save("resource_open", "replaced", StoreKeys(StoreKeys("", {"Txt"}), {"Txt"}));
  Save("resource_open", "nine_keys", StoreKeys("", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  Save("resource_open", "behind_dos_image", StoreKeys(testing::DosImage(600), {"Txt", "Doc"}));
  Save("resource_open", "behind_ne_image", StoreKeys(testing::NewImage(), {"Txt"}));
  // Each count matches the bytes behind it: 4 for xxxx, 0 for none. The blocks take 12 + 8 = 20
  // bytes.
  Save("resource_open", "behind_overlays",
       StoreKeys("FBOV" + testing::Le32(4) + "xxxx" + "FBOV" + testing::Le32(0), {"Txt"}));
  // This seed and the next skip StoreKeys, so they hold no stored part.
  Save("resource_open", "plain_text", "Eight or more bytes of text\r\n");
  Save("resource_open", "dos_image_alone", testing::DosImage(600));
}

// The host's executables, with and without a part, and damaged: seeds of
// every target that opens a file through the walk.
void WriteExecutables() {
  std::string elfTrailerBeforeStart = StoreKeys(testing::ElfImage(), {"Txt"});
  // Only the last four bytes are replaced, by 100000. Done once outside the loop, since three
  // targets get the same damaged file.
  elfTrailerBeforeStart =
      testing::Changed(elfTrailerBeforeStart, elfTrailerBeforeStart.size() - 4, testing::Le32(100000));
  for (const char* target : {"resource_open", "reader_api", "dump"}) {
    Save(target, "behind_elf_image", StoreKeys(testing::ElfImage(), {"Txt", "Doc"}));
    Save(target, "behind_pe_image", StoreKeys(testing::PeImage(), {"Txt", "Doc"}));
    Save(target, "elf_image_alone", testing::ElfImage());
    Save(target, "elf_trailer_before_start", elfTrailerBeforeStart);
    // Keeps at most the first 128 + 40 = 168 bytes.
    Save(target, "pe_header_cut_short", testing::PeImage().substr(0, 0x80 + 40));
  }
}

void WriteTexts() {
  Save("text_reader", "lines", "AB\r\nC\r\n");
  // By the rules ModelLines follows this gives four lines: a, b, a blank for the empty one, and c
  // LF d, as a lone LF ends nothing. Ctrl-Z hides the rest. The literal is split because the a of
  // after would otherwise be read as another hex digit of the escape.
  Save("text_reader", "mixed_ends",
       "a\rb\r\n\r\nc\nd\x1A"
       "after");
  // Passes the 255-byte limit: 45 of the 300 bytes are dropped, and next still starts a new line.
  Save("text_reader", "long_line", std::string(300, 'x') + "\r\nnext");
  // The explicit length 11 is needed: without it the string would stop at the NUL, after 7 bytes.
  Save("text_reader", "blanks_and_high_bytes", std::string(" \t \r\n\x80\xFF\x00z\r\n", 11));
}

}  // namespace
}  // namespace marvek

int main(int argc, char** argv) {
  using namespace marvek;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  folder = argv[1];
  // The empty name is the root itself and comes first, because mkdir makes no parent folders. A
  // folder that already exists is left as it is, so a second run writes into it.
  for (const char* target : {"", "/get_object", "/resource_open", "/text_reader", "/reader_api", "/dump"}) {
    mkdir((folder + target).c_str(), 0755);
  }
  testing::EnsureTypesRegistered();
  WriteRecords();
  WriteResourceFiles();
  WriteExecutables();
  WriteTexts();
  return 0;
}
