// SPDX-License-Identifier: MIT
// marvek-dump's reading and formatting, over bytes in memory: the writers,
// what a file is taken to be, the tree of every registered type, where
// damage is found, and which lists `text` refuses because compiling its
// output would not give the same bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "dump/dump_list.h"
#include "dump/dump_text.h"
#include "dump/dump_tree.h"
#include "support/byte_string.h"
#include "support/memory_stream.h"
#include "support/registered_types.h"
#include "support/resource_layout.h"
#include "support/stored_files.h"
#include "support/string_writer.h"
#include "tool_common/checked_file.h"
#include "tool_common/text_writer.h"

namespace marvek::testing {
namespace {

// Feeds hand-built bytes to the opening check and to the list, text and tree commands, and
// compares output, messages and exit codes with exact expected text. Dump is the usual path: the
// bytes become a MemoryStream, CheckedFile judges them, and only an accepted file reaches a
// command, whose output and errors land in two separate StringWriters. Tests that need a special
// stream, to count reads or make them fail, repeat those steps themselves. Either way the types
// are registered before a file is opened, since recognising a stream file depends on registered
// TypeIds.
struct Outcome {
  bool Opened = false;
  // Stays -1 when the file is refused at opening, because no command ran. A test that expects 0 or
  // 1 therefore also proves that the opening succeeded.
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

enum class Command { List, Text, Tree };

// A null key stands for "Txt". The key matters only to Text and Tree on a resource file; List
// takes none, and a stream file has no items to choose from.
Outcome Dump(Command command, const std::string& bytes, const char* key = nullptr) {
  EnsureTypesRegistered();
  Outcome outcome;
  StringWriter out;
  StringWriter err;
  // Taken after the types are registered, so that blocks registration may allocate are not counted
  // as left behind by the run.
  HeapCounts before = CurrentHeapCounts();
  {
    // The inner scope ends the life of source before the heap is counted again. Both writers stand
    // outside it, because source reports into err and the texts are copied out afterwards.
    CheckedFile source("F", err, "marvek-dump");
    // No pointer to the stream is kept here, so releasing it is left to source. The block count
    // below checks this for refused files as well as for opened ones.
    outcome.Opened = source.OpenStream(new MemoryStream(bytes));
    if (outcome.Opened) {
      LongString itemKey(key == nullptr ? "Txt" : key);
      const LongString* chosen = source.Kind() == FileKind::Resource ? &itemKey : nullptr;
      switch (command) {
        case Command::List:
          outcome.ExitCode = ListFile(source, out);
          break;
        case Command::Text:
          outcome.ExitCode = PrintText(source, chosen, out);
          break;
        case Command::Tree:
          outcome.ExitCode = PrintTree(source, chosen, out);
          break;
      }
    }
  }
  // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns an Outcome.
  EXPECT_EQ(CurrentHeapCounts().LiveBlocks, before.LiveBlocks) << "blocks left behind";
  outcome.Out = out.Text();
  outcome.Err = err.Text();
  return outcome;
}

TEST(TextWriterTest, QuotesEscapeEveryByteThatIsNotPrintable) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  // Bytes 0x20 to 0x7E are shown as they are, except that a quote and a backslash get a backslash
  // in front; the others become \x and two upper-case hex digits, so CR is \x0D. The explicit
  // length 8 keeps the leading NUL: built from the literal alone, that string would end before its
  // first byte and be empty.
  const Case cases[] = {
      {"AB", "\"AB\""},
      {"", "\"\""},
      {"a b~", "\"a b~\""},
      {"\"\\", "\"\\\"\\\\\""},
      {std::string("\x00\x1F\x7F\x80\xFF\r\n\t", 8), "\"\\x00\\x1F\\x7F\\x80\\xFF\\x0D\\x0A\\x09\""},
  };
  for (const Case& c : cases) {
    StringWriter w;
    w.PutQuoted(c.bytes);
    EXPECT_EQ(w.Text(), c.shown);
  }
}

TEST(TextWriterTest, NumbersAndLongTextPassThroughTheBufferWhole) {
  StringWriter w;
  // LLONG_MIN has no positive counterpart in a long long, so a writer that simply negated a
  // negative number before taking its digits would go wrong here.
  for (long long v : {0LL, 7LL, -1LL, 16380LL, -32768LL, LLONG_MIN, LLONG_MAX}) {
    w.PutDecimal(v);
    w.PutChar(' ');
  }
  std::string long_text(1000, 'x');
  w.Put(long_text);
  EXPECT_EQ(w.Text(), "0 7 -1 16380 -32768 -9223372036854775808 9223372036854775807 " + long_text);

  // FixedText keeps the first 320 characters and drops the rest: of 1000 put in one call, the
  // leading 320 must still be there.
  FixedText fixed;
  fixed.Put(std::string(1000, 'y'));
  EXPECT_EQ(fixed.View(), std::string(320, 'y'));  // cut, not lost
}

TEST(DumpTextTest, CompiledCapacityIsTheLeastMultipleOfTenAtLeastTen) {
  // The count is rounded up to a multiple of ten, with 0 raised to 10: 10 stays 10 while 11 gives
  // 20. 16380 must come back unchanged, as a capacity of 16381 is already refused as damage.
  const std::pair<int, int> cases[] = {{0, 10},  {1, 10},  {10, 10},      {11, 20},
                                       {20, 20}, {21, 30}, {16380, 16380}};
  for (auto [count, capacity] : cases)
    EXPECT_EQ(CompiledCapacity(static_cast<std::int16_t>(count)), capacity);
}

TEST(CheckedFileTest, WhatIsNotAResourceOrStreamFileIsToldWhy) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // Damaged parts are made from what the writer wrote: Hello under Txt, 53
  // bytes, its index at 26.
  const std::string part = StoreRun("", {{"Txt", {"Hello"}}});
  // Messages are searched for as substrings, so a case may give just the telling part. The TypeId
  // shown is the first two bytes, low byte first: "He" is 0x48 and 0x65, so 0x6548 = 25928. At
  // most 16 bytes are quoted, with "..." after them when more follow. An overlay's length counts
  // from the end of its 8-byte header, so 100 leads to 8 + 100 = 108.
  const Case cases[] = {
      {"empty", "", "F: not a resource or stream file: it is empty\n"},
      {"one byte", "7", "F: not a resource or stream file: it holds a single byte\n"},
      {"text", "Hello, world\r\n",
       "F: not a resource or stream file: it holds no resource part, and what it begins with, "
       "\"Hello, world\\x0D\\x0A\", is no object record of a registered type (TypeId 25928)\n"},
      {"longer text", "Usage: app [options] FILE\r\n",
       "begins with, \"Usage: app [opti\"..., is no object record of a registered type (TypeId 29525)\n"},
      {"null record", Le16(0) + "xxxxxxxx",
       "begins with, \"\\x00\\x00xxxxxxxx\", is no object record of a registered type (TypeId 0)\n"},
      {"executable cut short", "MZ" + std::string(10, '\0'),
       "the executable header at offset 0 is cut short"},
      {"block chain in a circle", "FBBL" + Le32(8),
       "the block header at offset 0 leads back to a block already passed (to 0)"},
      {"overlay past the end", "FBOV" + Le32(100), "leads past the end of the data (to 108, of 8 bytes)\n"},
      {"executable image followed by other data",
       [] {
         // 600 bytes of which the header claims 512, so 88 filler bytes follow the image. The walk
         // must stop at 512, where it finds no further header it knows.
         std::string image(600, 'i');
         image.replace(0, 2, "MZ");
         // The number of bytes used in the last 512-byte page, where 0 means that the page is
         // full. With the one page set next, the image is 512 bytes long.
         image.replace(2, 2, Le16(512 % 512));
         image.replace(4, 2, Le16(1));
         // Without this the filler would stand here as 0x6969; header fields that are not set do
         // keep the filler.
         image.replace(0x18, 2, Le16(0x1C));
         return image;
       }(),
       "an executable image with no resource part (the walk stops at offset 512)\n"},
      {"header cut short", part.substr(0, 8),
       "damaged resource part at offset 0: the resource part header at offset 0 is cut short"},
      {"index inside the header", Changed(part, 8, Le32(3)),
       "the index position 3 of the resource part at offset 0 lies inside its header"},
      {"index beyond the end", Changed(part, 8, Le32(400)),
       "the index at offset 400 lies beyond the end of the data (53 bytes)"},
      {"index counts that do not fit", Changed(part, 26, CollectionCounts(900, 900, 8)),
       "the index at offset 26 (count 900, capacity 900) does not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Which command is asked for makes no difference, since these files are refused before the
    // switch in Dump is reached.
    Outcome o = Dump(Command::List, c.bytes);
    EXPECT_FALSE(o.Opened);
    EXPECT_NE(o.Err.find(c.message), std::string::npos) << o.Err;
    // rfind with position 0 can match only at the start, so this tests that the message begins
    // with the program and file names.
    EXPECT_EQ(o.Err.rfind("marvek-dump: F: ", 0), 0u) << o.Err;
    EXPECT_EQ(o.Out, "");
  }
}

TEST(DumpListTest, ListsItemsInIndexOrderAndStreamRecords) {
  // The keys are given in key order, so the records stand in index order.
  std::string part = OnePart({{"\x01k", Le16(0)},
                              {"Box", Le16(20024) + "\x01"},
                              {"Q", Le16(20021) + CollectionCounts(1, 10, 10) + StringListRecord({})},
                              {"Txt", StringListRecord({"Hello"})}});
  // Positions follow from the sizes after the 12-byte header: 12 + 2 = 14, 14 + 3 = 17, 17 + 16 =
  // 33, and 33 + 14 = 47, where the index begins. Box takes 3 bytes because a nonzero omit byte
  // means that no object record follows it.
  Outcome o = Dump(Command::List, part);
  EXPECT_EQ(o.ExitCode, 0) << o.Err;
  EXPECT_EQ(
      o.Out,
      "resource part at offset 0: 4 items, index at offset 47\n"
      "\"\\x01k\"  position 12  size 2  null object (TypeId 0)\n"
      "\"Box\"  position 14  size 3  ObjectHolder (TypeId 20024): omit object 1, no object stored\n"
      "\"Q\"  position 17  size 16  QueueList (TypeId 20021): 1 item, capacity 10, growth step 10\n"
      "\"Txt\"  position 33  size 14  StringList (TypeId 20023): 1 line, capacity 10, growth step 10\n");

  // The record is 2 bytes of TypeId, 6 of counts, then 1 + 2 and 1 + 1 for the lines, 13 in all.
  // Bytes behind it are merely mentioned by a listing, which still exits with 0, whereas text
  // refuses such a file.
  Outcome s = Dump(Command::List, StringListRecord({"AB", "C"}) + "zz");
  EXPECT_EQ(s.ExitCode, 0);
  EXPECT_EQ(
      s.Out,
      "stream file, 15 bytes\n"
      "object record at offset 0, 13 bytes: StringList (TypeId 20023): 2 lines, capacity 10, growth step 10\n"
      "2 bytes follow the record\n");
}

// Counts the bytes read through it.
class ByteCountingStream : public MemoryStream {
 public:
  // The counter belongs to the caller and must outlive the stream, which source holds. The tests
  // keep it outside the scope of source and look at it after that scope has ended.
  ByteCountingStream(std::string bytes, long long* read) : MemoryStream(std::move(bytes)), read_(read) {}
  // Counts what is asked for, before the read itself, so bytes read twice count twice and a
  // failing read counts too.
  void Read(void* buffer, std::uint16_t count) override {
    *read_ += count;
    MemoryStream::Read(buffer, count);
  }

 private:
  long long* read_;
};

TEST(DumpListTest, AListingReadsEachRecordOnceAndNoMore) {
  std::vector<std::pair<std::string, std::string>> items;
  // Starting from 1000 gives the keys the same width, so their order as text is their order as
  // numbers. With K9 and K10 the two orders would differ, and the records would no longer be
  // handed over in key order.
  for (int i = 0; i < 300; ++i)
    items.push_back({"K" + std::to_string(1000 + i), StringListRecord({"a line of the item"})});
  std::string part = OnePart(items);
  EnsureTypesRegistered();
  long long read = 0;
  StringWriter out;
  StringWriter err;
  {
    CheckedFile source("F", err, "marvek-dump");
    ASSERT_TRUE(source.OpenStream(new ByteCountingStream(part, &read))) << err.Text();
    EXPECT_EQ(ListFile(source, out), 0) << err.Text();
  }
  // The header and the index once for the opening, each record once for
  // its line: a record scanned up to the index or the end would read
  // hundreds of times the file.
  EXPECT_LE(read, static_cast<long long>(part.size()) + 16) << read;
}

TEST(DumpListTest, AStreamRecordIsReadWithoutTheBytesBehindIt) {
  EnsureTypesRegistered();
  std::string big =
      StringListRecord(std::vector<std::string>(1000, std::string(100, 'w')));  // past the first window
  for (const std::string& record : {StringListRecord({"short"}), big}) {
    // The tail is 1 MiB, chosen against the limit below: it has to be larger than that limit, or
    // reading it all would go unnoticed.
    std::string file = record + std::string(1 << 20, 'j');
    long long read = 0;
    StringWriter out;
    StringWriter err;
    {
      CheckedFile source("F", err, "marvek-dump");
      ASSERT_TRUE(source.OpenStream(new ByteCountingStream(file, &read))) << err.Text();
      EXPECT_EQ(ListFile(source, out), 0) << err.Text();
    }
    EXPECT_NE(out.Text().find("object record at offset 0, " + std::to_string(record.size()) + " bytes"),
              std::string::npos)
        << out.Text();
    EXPECT_NE(out.Text().find("1048576 bytes follow the record"), std::string::npos) << out.Text();
    // The short record of 14 bytes allows 56 + 131072 = 131128 bytes, the big one of 101008 bytes
    // allows 404032 + 131072 = 535104. Both are below the 1048576 bytes of the tail, so a scan
    // through the whole file fails here. Keep that relation when changing either size.
    EXPECT_LT(read, 4 * static_cast<long long>(record.size()) + (1 << 17)) << read;
  }
}

TEST(DumpListTest, ADamagedItemIsMarkedToldAndFailsTheRun) {
  // Made by the writer, then changed.
  std::string part = StoreRun("", {{"A", {"one"}}, {"B", {"two"}}});
  // 12 for the header, 12 for A's record and 8 for B's TypeId and counts give 32, the offset named
  // in the message. The line's text would run from 33 to 42, but the record ends at 36.
  part[12 + 12 + 8] = '\x09';  // B's line claims 9 bytes: its record runs into the index
  Outcome o = Dump(Command::List, part);
  EXPECT_EQ(o.ExitCode, 1);
  EXPECT_NE(o.Out.find("\"A\"  position 12  size 12  StringList"), std::string::npos) << o.Out;
  EXPECT_NE(o.Out.find("\"B\"  position 24  size 12  damaged\n"), std::string::npos) << o.Out;
  EXPECT_NE(
      o.Err.find(
          "item \"B\": damaged record at offset 32: the data ends inside string 1 of 1 of a StringList"),
      std::string::npos)
      << o.Err;

  // An item cut short by the end of the file, before a sound one: the
  // sound one is still read.
  std::string cut = StoreRun("", {{"A", {"one"}}, {"B", {"two"}}});
  // A's length byte is at 20, and it now claims 127 bytes. Comparing the whole error text below
  // shows that A's damage causes no message about B.
  cut[12 + 8] = '\x7F';
  Outcome first = Dump(Command::List, cut);
  EXPECT_EQ(first.ExitCode, 1);
  EXPECT_NE(first.Out.find("\"A\"  position 12  size 12  damaged\n"), std::string::npos) << first.Out;
  EXPECT_NE(first.Out.find("\"B\"  position 24  size 12  StringList"), std::string::npos) << first.Out;
  EXPECT_EQ(
      first.Err,
      "marvek-dump: F: item \"A\": damaged record at offset 20: the data ends inside string 1 of 1 of a "
      "StringList\n");
}

// A stream whose reads of some bytes fail as a device error would, and
// which notices when a read finds it Ok again after an error: something set
// its status back, which no stream operation may do.
class FailingRangeStream : public MemoryStream {
 public:
  // The failing range takes in from and leaves out to. The flag that setBack points to belongs to
  // the test, so it can still be read once the stream is gone.
  FailingRangeStream(std::string bytes, std::int32_t from, std::int32_t to, bool* setBack)
      : MemoryStream(std::move(bytes)), from_(from), to_(to), setBack_(setBack) {}
  // Notes the failure before passing it on. failed_ is never cleared, which lets Watch tell a
  // status that was reset from one that was Ok all along.
  void ReportError(std::int16_t code, std::int16_t detail) override {
    failed_ = true;
    MemoryStream::ReportError(code, detail);
  }
  void Seek(std::int32_t position) override {
    Watch();
    MemoryStream::Seek(position);
  }
  void Read(void* buffer, std::uint16_t count) override {
    Watch();
    // Tests whether the bytes asked for overlap the range. With 24 to 36, a read of 12 at 12 ends
    // at 24 and passes, while one of 12 at 24 fails. Once the status is no longer Ok, reads go to
    // MemoryStream instead, so the error is not reported afresh.
    if (Status == Ok && Offset() < to_ && Offset() + count > from_) {
      // Gives the caller defined bytes in place of whatever its buffer held before.
      std::memset(buffer, 0, count);
      ReportError(OsFailure, EIO);
      return;
    }
    MemoryStream::Read(buffer, count);
  }

 private:
  // A reset is noticed only at the next Seek or Read, so both call this before doing anything
  // else. The flag is only ever set, so a later failure cannot hide an earlier reset.
  void Watch() {
    if (failed_ && Status == Ok) *setBack_ = true;
  }
  std::int32_t from_;
  std::int32_t to_;
  bool* setBack_;
  bool failed_ = false;
};

TEST(DumpListTest, AReadThatFailsLeavesTheStreamFailedAndEveryLaterItemIsToldSo) {
  EnsureTypesRegistered();
  // Records of 12 bytes at 12, 24 and 36; B's cannot be read.
  std::string part = StoreRun("", {{"A", {"one"}}, {"B", {"two"}}, {"C", {"six"}}});
  bool setBack = false;
  StringWriter out;
  StringWriter err;
  {
    CheckedFile source("F", err, "marvek-dump");
    // Opening must succeed, which it can because the header lies before the failing range and the
    // index behind C's record, at 48.
    ASSERT_TRUE(source.OpenStream(new FailingRangeStream(part, 24, 36, &setBack))) << err.Text();
    EXPECT_EQ(ListFile(source, out), 1);
    // Has to be checked inside the scope, while source and its stream still exist.
    EXPECT_NE(source.Data().Status, Ok);
  }
  EXPECT_FALSE(setBack) << "the stream's status was set back to Ok";
  EXPECT_NE(out.Text().find("\"A\"  position 12  size 12  StringList"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("\"B\"  position 24  size 12  damaged\n\"C\"  position 36  size 12  damaged\n"),
            std::string::npos)
      << out.Text();
  // C lies outside the failing range, so its message can come only from the failure that B left in
  // the stream. It must say "cannot be read" and not claim that C's record is damaged.
  EXPECT_EQ(err.Text(),
            "marvek-dump: F: item \"B\": cannot be read: reading 12 bytes at offset 24 failed: Input/output "
            "error\n"
            "marvek-dump: F: item \"C\": cannot be read: reading 12 bytes at offset 36 failed: Input/output "
            "error\n");
}

TEST(DumpTreeTest, EveryRegisteredTypeIsShownWithItsFieldsAndItems) {
  struct Case {
    const char* what;
    std::string record;
    std::string tree;
  };
  // The bytes show each layout. A holder's object follows only when its omit byte is 0. Lines of a
  // StringList and a string set have a one-byte length, those of a ZString set a two-byte length
  // with no terminator. The sets end with the duplicates byte, which is printed as its number, so
  // 3 is not reduced to 1. Each nested record is indented two spaces more than the line that
  // introduces it.
  const Case cases[] = {
      {"string list", StringListRecord({"AB", std::string("\x00\xE9\"", 3)}),
       "StringList (TypeId 20023)\n  count 2, capacity 10, growth step 10\n  [1] \"AB\"\n  [2] "
       "\"\\x00\\xE9\\\"\"\n"},
      {"queue of a list", Le16(20021) + CollectionCounts(1, 10, 10) + StringListRecord({}),
       "QueueList (TypeId 20021)\n  count 1, capacity 10, growth step 10\n"
       "  [1] StringList (TypeId 20023)\n    count 0, capacity 10, growth step 10\n"},
      {"holder of a list", Le16(20024) + std::string(1, '\0') + StringListRecord({"C"}),
       "ObjectHolder (TypeId 20024)\n  omit object 0\n  held: StringList (TypeId 20023)\n"
       "    count 1, capacity 10, growth step 10\n    [1] \"C\"\n"},
      {"holder of nothing", Le16(20024) + std::string(1, '\0') + Le16(0),
       "ObjectHolder (TypeId 20024)\n  omit object 0\n  held: null\n"},
      {"holder omitting", Le16(20024) + "\x02",
       "ObjectHolder (TypeId 20024)\n  omit object 2 (no object stored)\n"},
      {"collection with a null and a stack",
       Le16(50) + CollectionCounts(2, 4, 4) + Le16(0) + Le16(20020) + CollectionCounts(0, 4, 4),
       "ItemCollection (TypeId 50)\n  count 2, capacity 4, growth step 4\n  [1] null\n"
       "  [2] StackList (TypeId 20020)\n    count 0, capacity 4, growth step 4\n"},
      {"bounded list", Le16(20022) + CollectionCounts(0, 3, 1),
       "BoundedList (TypeId 20022)\n  count 0, capacity 3, growth step 1\n"},
      {"string set",
       Le16(51) + CollectionCounts(2, 10, 10) + Counted("A") + Counted("B") + std::string(1, '\0'),
       "SortedStringCollection (TypeId 51)\n  count 2, capacity 10, growth step 10\n  [1] \"A\"\n  [2] "
       "\"B\"\n"
       "  allow duplicates 0\n"},
      {"zstring set", Le16(69) + CollectionCounts(2, 10, 10) + Le16(1) + "A" + Le16(0) + "\x03",
       "SortedZStringCollection (TypeId 69)\n  count 2, capacity 10, growth step 10\n  [1] \"A\"\n  [2] "
       "null\n"
       "  allow duplicates 3\n"},
      // A ZString is loaded up to its first NUL, and is null when that is
      // its first byte; an empty counted string is loaded as null.
      {"zstrings holding NULs",
       Le16(69) + CollectionCounts(2, 10, 10) + Le16(3) + std::string("A\0B", 3) + Le16(2) +
           std::string("\0B", 2) + std::string(1, '\0'),
       "SortedZStringCollection (TypeId 69)\n  count 2, capacity 10, growth step 10\n  [1] \"A\"\n  [2] "
       "null\n"
       "  allow duplicates 0\n"},
      {"string list with an empty line",
       Le16(20023) + CollectionCounts(2, 10, 10) + std::string(1, '\0') + Counted("z"),
       "StringList (TypeId 20023)\n  count 2, capacity 10, growth step 10\n  [1] null\n  [2] \"z\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Dump(Command::Tree, c.record);
    EXPECT_EQ(o.ExitCode, 0) << o.Err;
    // The size in the first line is that of the whole input, so the scan must end exactly on the
    // record's last byte, neither short of it nor beyond.
    EXPECT_EQ(o.Out, "record at offset 0, " + std::to_string(c.record.size()) + " bytes\n" + c.tree);
  }
  Outcome item = Dump(Command::Tree, OnePart({{"Doc", StringListRecord({"x"})}}), "Doc");
  EXPECT_EQ(item.Out,
            "item \"Doc\", record at offset 12, 10 bytes\nStringList (TypeId 20023)\n"
            "  count 1, capacity 10, growth step 10\n  [1] \"x\"\n");
}

// Builds a chain of queues of one item each, closed by a null: 8 bytes a queue and 2 for the null.
// The null is not counted as a level, so Nested(1000) is just accepted and Nested(1001) is the
// first refused.
std::string Nested(int queues) {
  std::string r;
  for (int i = 0; i < queues; ++i) r += Le16(20021) + CollectionCounts(1, 1, 0);
  return r + Le16(0);
}

TEST(DumpScanTest, DamageIsToldWithItsOffsetAndNothingIsPrinted) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // Offsets name where the broken element starts, not where the data ends. For the line cut short,
  // 8 bytes of TypeId and counts and 3 for "AB" put the second length byte at 11, though the data
  // goes on to 13. In the unknown nested type, the null item takes 8 and 9, so TypeId 7 is at 10.
  const Case cases[] = {
      {"line cut short", StringListRecord({"AB", "CDE"}).substr(0, 13),
       "damaged record at offset 11: the data ends inside string 2 of 2 of a StringList"},
      {"counts cut short", StringListRecord({}).substr(0, 5),
       "offset 2: the data ends inside the counts of a collection (in a StringList)"},
      {"count above capacity", Le16(20023) + CollectionCounts(3, 2, 10),
       "offset 2: count 3 and capacity 2 do not fit"},
      {"negative count", Le16(20023) + CollectionCounts(-1, 10, 10), "count -1 and capacity 10 do not fit"},
      {"capacity above the maximum", Le16(20023) + CollectionCounts(0, 16381, 10),
       "capacity 16381 do not fit"},
      {"unknown nested type", Le16(20021) + CollectionCounts(2, 10, 10) + Le16(0) + Le16(7),
       "offset 10: unknown TypeId 7 (item 2 of a QueueList)"},
      {"unknown type in an item collection", Le16(50) + CollectionCounts(1, 10, 10) + Le16(7),
       "offset 8: unknown TypeId 7 (item 1 of an ItemCollection)"},
      {"nested string list cut short",
       Le16(50) + CollectionCounts(1, 10, 10) + StringListRecord({"abc"}).substr(0, 11),
       "offset 16: the data ends inside string 1 of 1 of a StringList"},
      {"holder cut short", Le16(20024),
       "offset 2: the data ends inside the omit byte of an object holder (in an ObjectHolder)"},
      {"set without its duplicates byte", Le16(51) + CollectionCounts(0, 1, 1),
       "offset 8: the data ends inside the duplicates byte of a sorted collection (in a "
       "SortedStringCollection)"},
      {"records nested too deep", Nested(1001), "records nested more than 1000 deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All three commands must give the same message. For text this means that damage is told
    // before the type is judged: a broken QueueList is called damaged, not refused for not being a
    // StringList.
    for (Command command : {Command::List, Command::Tree, Command::Text}) {
      Outcome o = Dump(command, c.bytes);
      // These files do open, as their first TypeId is registered; the damage is found by the
      // command. Unlike a damaged item among others in a resource part, it leaves nothing to list,
      // so not even a heading is printed.
      EXPECT_EQ(o.ExitCode, 1);
      EXPECT_EQ(o.Out, "");
      EXPECT_NE(o.Err.find(c.message), std::string::npos) << o.Err;
    }
  }
  Outcome deep = Dump(Command::Tree, Nested(1000));
  EXPECT_EQ(deep.ExitCode, 0) << deep.Err;
}

TEST(DumpTextTest, PrintsEachLineWithCrLfExactlyAsStored) {
  // A lone LF is part of a line and must come out untouched; only CR and Ctrl-Z are refused. 255
  // bytes is the longest line that a one-byte length can describe. An empty line is left out
  // because it loads as a null item, which text refuses.
  const std::vector<std::string> lines = {" ",
                                          "\nstarts with LF",
                                          "ends with LF\n",
                                          "\n",
                                          "tab\tand \x80\xFF",
                                          std::string(255, 'z'),
                                          std::string("nul\0byte", 8)};
  std::string expected;
  for (const std::string& l : lines) expected += l + "\r\n";
  Outcome o = Dump(Command::Text, StringListRecord(lines));
  EXPECT_EQ(o.ExitCode, 0) << o.Err;
  // Compared as hex dumps so that a failure shows NULs and bytes above 0x7F legibly.
  EXPECT_EQ(HexDump(o.Out), HexDump(expected));

  Outcome empty = Dump(Command::Text, StringListRecord({}));
  EXPECT_EQ(empty.ExitCode, 0);
  EXPECT_EQ(empty.Out, "");

  // Doc stands first, so getting "t" shows that the item is chosen by its key and not by its
  // place.
  Outcome item =
      Dump(Command::Text, OnePart({{"Doc", StringListRecord({"d"})}, {"Txt", StringListRecord({"t"})}}));
  EXPECT_EQ(item.Out, "t\r\n");
}

TEST(DumpTextTest, ListsThatWouldNotCompileBackAreRefusedNamingTheReason) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // These records are sound, yet their text would compile to other bytes. Lines and bytes are
  // numbered from 1, so the CR in "a\rb" is at byte 2. Eleven lines need capacity 20, so a stored
  // 11 is refused even though the lines fit in it.
  const Case cases[] = {
      {"CR inside a line", StringListRecord({"fine", "a\rb"}),
       "line 2 holds a CR (0x0D), which would end the line, at byte 2"},
      {"CR at the end of a line", StringListRecord({"a\r"}), "line 1 holds a CR (0x0D)"},
      {"Ctrl-Z", StringListRecord({"x", "y", "\x1a"}),
       "line 3 holds a Ctrl-Z (0x1A), which would end the text, at byte 1"},
      {"null line", Le16(20023) + CollectionCounts(2, 10, 10) + Counted("a") + std::string(1, '\0'),
       "line 2 is empty (a null item)"},
      {"other capacity", StringListRecord({"a"}, 16, 10),
       "capacity 16 and growth step 10, where compiling 1 line gives capacity 10"},
      {"other growth step", StringListRecord({"a"}, 10, 8), "capacity 10 and growth step 8"},
      {"too small a capacity for 11 lines", StringListRecord(std::vector<std::string>(11, "l"), 11, 10),
       "capacity 11 and growth step 10, where compiling 11 lines gives capacity 20"},
      {"bytes behind the record", StringListRecord({"a"}) + "x", "1 byte follows the record"},
      {"not a string list", Le16(20021) + CollectionCounts(0, 10, 10), "it is a QueueList, not a StringList"},
      {"a type whose name takes an", Le16(50) + CollectionCounts(0, 10, 10),
       "it is an ItemCollection, not a StringList"},
      {"a holder", Le16(20024) + std::string(1, '\1'), "it is an ObjectHolder, not a StringList"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Dump(Command::Text, c.bytes);
    EXPECT_EQ(o.ExitCode, 1);
    EXPECT_EQ(o.Out, "");
    EXPECT_NE(o.Err.find("cannot be printed as text that compiles back: " + c.message), std::string::npos)
        << o.Err;
  }
  // The null has to sit in a resource part to get this far, since a stream file that begins with
  // TypeId 0 is already refused at opening.
  Outcome nullItem = Dump(Command::Text, OnePart({{"Txt", Le16(0)}}));
  EXPECT_EQ(nullItem.ExitCode, 1);
  EXPECT_NE(
      nullItem.Err.find("item \"Txt\": cannot be printed as text that compiles back: it is the null object"),
      std::string::npos)
      << nullItem.Err;
  // No key is given, so "Txt" is looked for; the message names the keys that are there.
  Outcome missing = Dump(Command::Text, OnePart({{"Doc", StringListRecord({"d"})}}));
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Err.find("no item \"Txt\" in the resource part (1 item: \"Doc\")"), std::string::npos)
      << missing.Err;
}

}  // namespace
}  // namespace marvek::testing
