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
  const std::string system = Head("/bin/sh", 300);
  ASSERT_EQ(system.size(), 300u);
  const std::string overlays = "FBOV" + Le32(4) + "data" + "and then bytes of another program";
  const std::string dos = DosImage(600);
  const std::string ne = NewImage();
  const std::string noPartHere = "it holds no resource part, and its first bytes are no block header";
  // An image of 600 bytes by its header whose last 45 hold the start of a
  // part: the walk finds it through the trailer at 600, which a store would
  // move, leaving a part nobody finds.
  const std::string found = DosImage(600).substr(0, 555) + HelloPart();
  const std::vector<FileCase> cases = {
      {"an existing text file", true, text, 1, ConsoleWith(NotOurs(noPartHere)), text},
      {"a stream file renamed .res", true, stream, 1, ConsoleWith(NotOurs(noPartHere)), stream},
      {"a file of zeros", true, zeros, 1, ConsoleWith(NotOurs(noPartHere)), zeros},
      {"a 300-byte copy of a system file", true, system, 1, ConsoleWith(NotOurs(noPartHere)), system},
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

// What the warning says for each reason of the shared table.
std::string ReasonText(OpenFault reason, const std::string& bytes) {
  auto field = [&bytes](std::size_t at, int width) {
    long value = 0;
    for (int i = width; i-- > 0;)
      value = value * 256 + static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return std::to_string(width == 2 ? static_cast<std::int16_t>(value) : static_cast<std::int32_t>(value));
  };
  switch (reason) {
    case OpenFault::WalkInCircle:
      return "is not a resource file: its block headers lead in a circle, at offset 0";
    case OpenFault::WalkBeforeStart:
      return "is not a resource file: its block headers lead before its start, at offset 0";
    case OpenFault::WalkPastEnd:
      return "is not a resource file: its block headers lead past its end, at offset 0";
    case OpenFault::WalkInsideExecutable:
      return "is not a resource file: its block headers lead from an executable header to bytes that are no "
             "block, at offset 12";
    case OpenFault::ExecutableHeaderCutShort:
      return "is not a resource file: the executable header is cut short, at offset 0";
    case OpenFault::HeaderCutShort:
      return "holds a damaged resource part at offset 0: its header is cut short";
    case OpenFault::IndexInsideHeader:
      return "holds a damaged resource part at offset 0: its index position " + field(8, 4) +
             " lies inside its header or outside any file";
    case OpenFault::IndexBeyondEnd:
      return "holds a damaged resource part at offset 0: its index lies beyond the end of the file";
    case OpenFault::IndexCutShort:
      return "holds a damaged resource part at offset 0: its index is cut short by the end of the file";
    case OpenFault::CountsDoNotFit:
      return "holds a damaged resource part at offset 0: its index has count ";
    case OpenFault::CountsPassTheEnd:
      return "holds a damaged resource part at offset 0: its index counts " + field(kRealIndexAt, 2) +
             " entries, more than the file holds";
    case OpenFault::KeysOutOfOrder:
      return "holds a damaged resource part at offset 0: its index entry 2 is out of key order";
    case OpenFault::KeyRepeated:
      return "holds a damaged resource part at offset 0: its index entry 2 repeats the key before it";
    case OpenFault::EntryOutsideRecords:
      return "holds a damaged resource part at offset 0: its index entry ";
    default:
      return "?";
  }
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
    std::string warning = "Warning: help.TXT(1): The file x.res " + ReasonText(c.Reason, c.Bytes);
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
