// SPDX-License-Identifier: MIT
// Texts behind executable images of every kind the walk knows (PE, ELF, NE
// and DOS), through every writer end to end: marvek, marvek-res add (twice),
// compact, remove and build, and verify after the build. Each keeps the image byte for byte in front of
// the part and the file's mode, and the reading library finds exactly the
// items stored. A build into an executable whose blocks lead nowhere a part
// can go is refused and leaves it as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "marvek/marvek.h"
#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/executable_image.h"
#include "support/hello_store_cases.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

using Items = std::map<std::string, std::vector<std::string>>;

CliResult RunIn(const ScratchFolder& folder, const std::string& program,
                const std::vector<std::string>& args) {
  CliCase run;
  run.Program = program;
  run.Args = args;
  run.InFolder = folder.Path();
  return RunCli(run);
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every item of the file as the reading library gives it.
Items ReadItems(const std::string& path, std::int64_t& partOffset) {
  Items items;
  marvek_file* file = nullptr;
  marvek_error error{};
  if (marvek_open_path(path.c_str(), &file, &error) != MARVEK_OK) {
    ADD_FAILURE() << error.message;
    return items;
  }
  partOffset = marvek_part_offset(file);
  for (std::size_t i = 0; i < marvek_item_count(file); ++i) {
    const std::uint8_t* key = nullptr;
    std::size_t keyLength = 0;
    marvek_item_key(file, i, &key, &keyLength);
    marvek_item* item = nullptr;
    EXPECT_EQ(marvek_load_list(file, i, &item, &error), MARVEK_OK) << error.message;
    std::vector<std::string>& lines = items[std::string(reinterpret_cast<const char*>(key), keyLength)];
    for (std::size_t n = 0; n < marvek_list_count(item); ++n) {
      const std::uint8_t* line = nullptr;
      std::size_t length = 0;
      marvek_list_line(item, n, &line, &length);
      lines.emplace_back(reinterpret_cast<const char*>(line), length);
    }
    marvek_item_free(item);
  }
  marvek_close(file);
  return items;
}

struct Image {
  const char* Name;
  std::string Bytes;
};

TEST(ExecutableStoreTest, EveryWriterKeepsTheImageAndItsModeAndTheItemsReadBack) {
  const std::vector<Image> images = {
      {"PE", PeImage()},
      {"ELF", ElfImage()},
      {"NE", NewImage()},
      {"DOS", DosImage(600)},
  };
  for (const Image& image : images) {
    SCOPED_TRACE(image.Name);
    ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    const std::string program = folder / "app.res";
    WriteWholeFile(program, image.Bytes);
    ASSERT_EQ(::chmod(program.c_str(), 0751), 0);
    WriteWholeFile(folder / "a.txt", "first\r\nsecond\r\n");
    WriteWholeFile(folder / "b.txt", "B text\r\n");
    WriteWholeFile(folder / "c.txt", "C text\r\n\xC3\xA4\r\n");
    WriteWholeFile(folder / "d.txt", "D replaces A\r\n");
    Items want;
    std::size_t lastSize = 0;
    auto check = [&](const char* after) {
      SCOPED_TRACE(after);
      std::string file = ReadWholeFile(program);
      ASSERT_GT(file.size(), image.Bytes.size());
      EXPECT_EQ(HexDump(file.substr(0, image.Bytes.size())), HexDump(image.Bytes));
      EXPECT_EQ(file.substr(image.Bytes.size(), 4), "FBPR");
      EXPECT_EQ(ModeOf(program), 0751u);
      std::int64_t offset = -1;
      EXPECT_EQ(ReadItems(program, offset), want);
      EXPECT_EQ(offset, static_cast<std::int64_t>(image.Bytes.size()));
      // marvek-dump shows the same lines.
      for (const auto& [key, lines] : want) {
        CliResult dump = RunIn(folder, MARVEK_DUMP_BINARY, {"text", "app.res", key});
        std::string shown;
        for (const std::string& line : lines) shown += line + "\r\n";
        EXPECT_EQ(dump.ExitCode, 0) << dump.ErrorOutput;
        EXPECT_EQ(dump.Console, shown);
      }
      lastSize = file.size();
    };

    CliResult r = RunIn(folder, MarvekPath(), {"a.txt", "app.res", "A"});
    ASSERT_EQ(r.ExitCode, 0) << r.Console;
    want["A"] = {"first", "second"};
    check("marvek");

    r = RunIn(folder, MARVEK_RES_BINARY, {"add", "app.res", "b.txt", "B", "c.txt", "C"});
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    want["B"] = {"B text"};
    want["C"] = {"C text", "\xC3\xA4"};
    check("add");

    r = RunIn(folder, MARVEK_RES_BINARY, {"add", "app.res", "d.txt", "A"});
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    want["A"] = {"D replaces A"};
    check("a second add");

    std::size_t grown = lastSize;
    r = RunIn(folder, MARVEK_RES_BINARY, {"compact", "app.res"});
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    check("compact");
    EXPECT_LT(lastSize, grown);

    r = RunIn(folder, MARVEK_RES_BINARY, {"remove", "app.res", "B"});
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    want.erase("B");
    check("remove");

    r = RunIn(folder, MARVEK_RES_BINARY, {"build", "app.res", "b.txt", "Only"});
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    want = {{"Only", {"B text"}}};
    check("build");

    // verify compares what build would write behind the image.
    r = RunIn(folder, MARVEK_RES_BINARY, {"verify", "app.res", "b.txt", "Only"});
    EXPECT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    r = RunIn(folder, MARVEK_RES_BINARY, {"verify", "app.res", "c.txt", "Only"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.ErrorOutput.rfind("marvek-res: app.res: item \"Only\": other lines", 0), 0u) << r.ErrorOutput;
  }
}

// What build keeps, by what the file is: files that are no executable are
// made anew as before, a program without a part is kept whole.
TEST(ExecutableStoreTest, ABuildKeepsAnImageAndRefusesOneItCannotWriteBehind) {
  const std::string dosWithData = DosImage(600) + "bytes of another program";
  std::string elfBroken = ElfImage() + "FBBL" + Le32(5000);
  struct Case {
    const char* Name;
    std::string Before;
    int ExitCode;
    std::size_t Kept;  // bytes of Before in front of the new part
    std::string Told;
  };
  const std::vector<Case> cases = {
      {"a text", "some notes\n", 0, 0, ""},
      {"an ELF program", ElfImage(), 0, 0x200, ""},
      {"a DOS image", DosImage(600), 0, 600, ""},
      {"a DOS image with other data behind it", dosWithData, 1, 0,
       "marvek-res: app: cannot be written: it is an executable image whose block headers lead to no place "
       "for a resource part (at offset 600; marvek-dump list tells more), and a build would lose the image; "
       "the file is unchanged\n"},
      {"an ELF program whose trailer leads before the start", elfBroken, 1, 0,
       "marvek-res: app: cannot be written: it is an executable image whose block headers lead to no place "
       "for a resource part (at offset 512; marvek-dump list tells more), and a build would lose the image; "
       "the file is unchanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    WriteWholeFile(folder / "app", c.Before);
    WriteWholeFile(folder / "t.txt", "Hello\r\n");
    CliResult r = RunIn(folder, MARVEK_RES_BINARY, {"build", "app", "t.txt", "Txt"});
    EXPECT_EQ(r.ExitCode, c.ExitCode);
    EXPECT_EQ(r.ErrorOutput, c.Told);
    std::string after = ReadWholeFile(folder / "app");
    if (c.ExitCode != 0) {
      EXPECT_TRUE(after == c.Before) << "the file changed";
      continue;
    }
    // The part a build of Hello under Txt makes, wherever it stands.
    ScratchFolder fresh;
    WriteWholeFile(fresh / "t.txt", "Hello\r\n");
    ASSERT_EQ(RunIn(fresh, MARVEK_RES_BINARY, {"build", "new", "t.txt", "Txt"}).ExitCode, 0);
    EXPECT_EQ(HexDump(after), HexDump(c.Before.substr(0, c.Kept) + ReadWholeFile(fresh / "new")));
  }
}

}  // namespace
}  // namespace marvek::testing

namespace marvek::testing {
namespace {

// A part found through bytes that a store or a rewrite writes anew is read
// as it stands, but neither add nor remove may change it: behind the DOS
// header whose new-header field at 0x3C is the part's index position (the
// header leads to an overlay at 26 and so to the part at 52), and behind an
// image whose length leads to the trailer inside the part.
TEST(ExecutableStoreTest, APartFoundThroughBytesItsWritersChangeIsReadAndLeftAlone) {
  std::string inHeader = Changed(Changed(std::string(52, '\0'), 0, "MZ"), 0x18, Le16(0x40)) + HelloPart();
  const std::vector<Image> files = {
      {"a header field inside the part's header", Changed(inHeader, 26, "FBOV" + Le32(18))},
      {"a trailer inside the part", DosImage(600).substr(0, 555) + HelloPart()},
  };
  const std::vector<std::vector<std::string>> commands = {{"add", "app.res", "t.txt", "Doc"},
                                                          {"remove", "app.res", "Txt"}};
  for (const Image& f : files) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(std::string(f.Name) + ", " + command[0]);
      ScratchFolder folder;
      ASSERT_TRUE(folder.Made());
      WriteWholeFile(folder / "app.res", f.Bytes);
      WriteWholeFile(folder / "t.txt", "Hi\r\n");
      CliResult r = RunIn(folder, MARVEK_RES_BINARY, command);
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_NE(r.ErrorOutput.find("the file is unchanged"), std::string::npos) << r.ErrorOutput;
      EXPECT_EQ(HexDump(ReadWholeFile(folder / "app.res")), HexDump(f.Bytes));
      std::int64_t partOffset = 0;
      EXPECT_EQ(ReadItems(folder / "app.res", partOffset), (Items{{"Txt", {"Hello"}}}));
      EXPECT_EQ(partOffset, static_cast<std::int64_t>(f.Bytes.size() - HelloPart().size()));
    }
  }
}

}  // namespace
}  // namespace marvek::testing
