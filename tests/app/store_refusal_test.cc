// SPDX-License-Identifier: MIT
// End to end: what a store does to the file it is given. A new part goes
// only where it overwrites nothing of another's (the end of the file, an
// empty or a missing file); a file whose bytes the walk cannot pass, or
// whose part a reader refuses, is refused with the reason and left byte for
// byte as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/damaged_parts.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/compiled_part.h"
#include "support/executable_image.h"
#include "support/hello_store_cases.h"
#include "support/resource_layout.h"

namespace marvek::testing {
namespace {

const std::string kRefused = "Error: help.TXT(1): On opening the resource file ! \r\n";

const std::string& Banner() {
  static const std::string banner = [] {
    CliResult result = RunCli(CliCase{});
    return result.Console.substr(0, result.Console.find("\r\n") + 2);
  }();
  return banner;
}

// The console of a store of the one line Hello: the run's own text, and in
// front of it (written at once, while the channel holds its text back) the
// diagnostics.
std::string ConsoleWith(const std::string& diagnostics) {
  return diagnostics + Banner() + "\r\n\r\nhelp.TXT (1)\r";
}

std::string NotOurs(const std::string& why) {
  return "Warning: help.TXT(1): The file x.res is not a resource file: " + why +
         "; it is left as it is. \r\n" + kRefused;
}

CliResult StoreHello(const std::string* before, const std::string& output = "x.res") {
  CliCase run;
  run.Args = {"help", output};
  run.Files["help.TXT"] = "Hello\r\n";
  if (before != nullptr) run.Files[output] = *before;
  return RunCli(run);
}

std::string Head(const char* path, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.substr(0, count);
}

// The file the store leaves: model's bytes with Hello stored under Txt.
std::string HelloStoredInto(const std::string& front, std::int32_t base, bool hadHello) {
  ReferenceResourceFile model(front, base);
  if (hadHello) model.Run("Txt", StringListRecord({"Hello"}));
  model.Run("Txt", StringListRecord({"Hello"}));
  return model.Bytes();
}

struct FileCase {
  const char* What;
  bool Exists;
  std::string Before;
  int ExitCode;
  std::string Console;
  std::string After;  // the file's bytes afterwards
};

TEST(StoreRefusalTest, AStoreWritesOnlyWhereNothingOfAnothersStands) {
  const std::string text = "my notes\n";
  const std::string stream = ByteString({0x37, 0x4E, 1, 0, 10, 0, 10, 0, 5}) + "Hello";
  const std::string zeros(4096, '\0');
  // A program of the host is an image a part goes behind; other data of
  // the system is no one's to write into.
  const std::string program = Head("/bin/sh", 300);
  ASSERT_EQ(program.size(), 300u);
  const std::string system = Head("/etc/ld.so.cache", 300);
  ASSERT_EQ(system.size(), 300u);
  const std::string elf = ElfImage();
  const std::string pe = PeImage();
  const std::string overlays = "FBOV" + Le32(4) + "data" + "and then bytes of another program";
  const std::string dos = DosImage(600);
  const std::string ne = NewImage();
  const std::string noPartHere = "it holds no resource part, and its first bytes are no block header";
  // An image of 600 bytes by its header whose last 45 hold the start of a
  // part: the walk finds it through the trailer at 600, which a store would
  // move, leaving a part nobody finds.
  const std::string found = DosImage(600).substr(0, 555) + HelloPart();
  // An executable header whose new-header field at 0x3C is the index
  // position of the part at 52, which it leads to through an overlay at
  // 26: a store moves the index, and with it where the header leads.
  const std::string inHeader =
      Changed(Changed(std::string(52, '\0'), 0, "MZ"), 0x18, Le16(0x40)) + HelloPart();
  const std::string overlaid = Changed(inHeader, 26, "FBOV" + Le32(18));
  // A part behind an ELF program that the trailer at the end leads to,
  // with two bytes between its index and that trailer: a store would write
  // its new trailer behind the index, short of the file's end.
  const std::string endsEarly = HelloStoredInto(elf, 0x200, false).substr(0, 0x200 + HelloPart().size() - 8) +
                                std::string(2, '\0') + "FBBL" +
                                Le32(static_cast<std::uint32_t>(HelloPart().size() + 2));
  const std::vector<FileCase> cases = {
      {"a part behind an ELF program that does not end the file", true, endsEarly, 1,
       ConsoleWith("Warning: help.TXT(1): The file x.res holds a resource part at offset 512 that is found "
                   "through bytes up to offset " +
                   std::to_string(endsEarly.size()) +
                   ", which a store would write over; it is left as it is. \r\n" + kRefused),
       endsEarly},
      {"an existing text file", true, text, 1, ConsoleWith(NotOurs(noPartHere)), text},
      {"a stream file renamed .res", true, stream, 1, ConsoleWith(NotOurs(noPartHere)), stream},
      {"a file of zeros", true, zeros, 1, ConsoleWith(NotOurs(noPartHere)), zeros},
      {"a 300-byte copy of a system file", true, system, 1, ConsoleWith(NotOurs(noPartHere)), system},
      {"the first 300 bytes of a system program", true, program, 0, ConsoleWith(""),
       HelloStoredInto(program, 300, false)},
      {"an ELF program", true, elf, 0, ConsoleWith(""), HelloStoredInto(elf, 0x200, false)},
      {"an ELF program with a part", true, HelloStoredInto(elf, 0x200, false), 0, ConsoleWith(""),
       HelloStoredInto(elf, 0x200, true)},
      {"a PE program", true, pe, 0, ConsoleWith(""), HelloStoredInto(pe, 0x400, false)},
      {"a PE program with a part", true, HelloStoredInto(pe, 0x400, false), 0, ConsoleWith(""),
       HelloStoredInto(pe, 0x400, true)},
      {"an overlay chain ending on foreign bytes", true, overlays, 1,
       ConsoleWith(NotOurs("its block headers lead to bytes that are no block header, at offset 12 of its 45 "
                           "bytes")),
       overlays},
      {"an empty file", true, "", 0, ConsoleWith(""), HelloPart()},
      {"a missing file", false, "", 0, ConsoleWith(""), HelloPart()},
      {"an MZ image with a part", true, HelloStoredInto(dos, 600, false), 0, ConsoleWith(""),
       HelloStoredInto(dos, 600, true)},
      {"an NE executable without one", true, ne, 0, ConsoleWith(""), HelloStoredInto(ne, 0x100, false)},
      {"a part found through the block behind it", true, found, 1,
       ConsoleWith(
           "Warning: help.TXT(1): The file x.res holds a resource part at offset 555 that is found "
           "through bytes up to offset 608, which a store would write over; it is left as it is. \r\n" +
           kRefused),
       found},
      {"a part whose header holds a field of the executable header", true, overlaid, 1,
       ConsoleWith(
           "Warning: help.TXT(1): The file x.res holds a resource part at offset 52 that is found "
           "through bytes up to offset 62, which a store would write over; it is left as it is. \r\n" +
           kRefused),
       overlaid},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.What);
    CliResult r = StoreHello(c.Exists ? &c.Before : nullptr);
    EXPECT_EQ(r.ExitCode, c.ExitCode);
    EXPECT_EQ(r.Console, c.Console) << HexDump(r.Console);
    EXPECT_EQ(HexDump(r.FilesAfter["x.res"]), HexDump(c.After));
    EXPECT_EQ(r.FilesAfter.size(), 2u) << "only the text and the resource file";
  }
}

// What the warning says for each case of the shared table: the reason in
// the words marvek-dump and the reading library tell it in, behind the
// warning's own frame.
std::string ReasonText(const DamagedPart& c) {
  const std::string damaged = "damaged resource part at offset ";
  const std::string notOurs = "not a resource or stream file: ";
  if (c.DumpMessage.rfind(damaged, 0) == 0) return "holds a " + c.DumpMessage;
  if (c.DumpMessage.rfind(notOurs, 0) == 0)
    return "is not a resource file: " + c.DumpMessage.substr(notOurs.size());
  return "?";
}

// Every part the readers refuse at open is refused by the store too, with
// its reason, and the file stays as it was.
TEST(StoreRefusalTest, EveryDamagedPartIsRefusedWithItsReasonAndLeftAsItIs) {
  std::string real = CompiledPart();
  ASSERT_EQ(real.size(), kRealPartBytes);
  for (const DamagedPart& c : DamagedParts(real)) {
    SCOPED_TRACE(c.Name);
    CliResult r = StoreHello(&c.Bytes);
    EXPECT_EQ(r.ExitCode, 1);
    std::string warning = "Warning: help.TXT(1): The file x.res " + ReasonText(c);
    EXPECT_EQ(r.Console.rfind(warning, 0), 0u) << r.Console;
    std::string end = "; it is left as it is. \r\n" + kRefused + Banner() + "\r\n\r\nhelp.TXT (1)\r";
    ASSERT_GE(r.Console.size(), end.size());
    EXPECT_EQ(r.Console.substr(r.Console.size() - end.size()), end) << r.Console;
    EXPECT_EQ(r.Console.find("\r\n"), r.Console.find("; it is left as it is. \r\n") + 23) << "one line";
    EXPECT_TRUE(r.FilesAfter["x.res"] == c.Bytes) << "the file changed";
  }
}

}  // namespace
}  // namespace marvek::testing
