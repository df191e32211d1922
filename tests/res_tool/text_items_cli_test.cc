// SPDX-License-Identifier: MIT
// marvek-res build and add end to end, against marvek itself: random lists
// of items (keys given twice, empty texts, every line end, long lines, odd
// bytes in names and keys, pairs from an item list with escapes) give
// exactly the file that running marvek once per item, in the same order,
// gives, with the same warnings; every kind of failure leaves the file as it was; progress is
// shown on a terminal only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/byte_string.h"
#include "support/cli_runner.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

struct Pair {
  std::string Text;  // the text's file name
  std::string Key;
};

CliResult RunIn(const ScratchFolder& folder, const std::string& program,
                const std::vector<std::string>& args) {
  CliCase run;
  run.Program = program;
  run.Args = args;
  run.InFolder = folder.Path();
  return RunCli(run);
}

// The warnings marvek gave ("Warning: TEXT(LINE): ... " and CR LF) as
// marvek-res gives them: "marvek-res: TEXT(LINE): ...", an LF after each.
// A warning before the first line (a Ctrl-Z first) has no line and no line
// end in marvek's form, the held-back banner behind it; marvek-res gives
// it as "marvek-res: TEXT: ...".
std::string AsResWarnings(const std::string& console) {
  static const std::string kBanner = "Marvek  Version";
  static const std::string kEndOfText = " A Ctrl-Z ends the text";
  std::string warnings;
  for (std::size_t at = console.find("Warning: "); at != std::string::npos;
       at = console.find("Warning: ", at + 1)) {
    std::size_t end = console.find("\r\n", at);
    std::size_t banner = console.find(kBanner, at);
    std::string text = console.substr(at + 9, std::min(end, banner) - at - 9);
    if (banner < end) text.replace(text.find(kEndOfText), 1, ": ");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    warnings += "marvek-res: " + text + "\n";
  }
  return warnings;
}

// A key of the pool below as marvek-res shows it in its messages: in double
// quotes, control bytes and bytes that are no UTF-8 as \xHH, a backslash
// behind a backslash.
std::string ShownKey(const std::string& key) {
  static const std::map<std::string, std::string> kShown = {
      {"K\xFF\x80", "K\\xFF\\x80"},     {"x\ty", "x\\x09y"},       {"line\nfeed", "line\\x0Afeed"},
      {"back\\slash", "back\\\\slash"}, {"cr\rkey", "cr\\x0Dkey"},
  };
  auto found = kShown.find(key);
  return "\"" + (found != kShown.end() ? found->second : key) + "\"";
}

// What marvek-res tells, before reading the texts, of each key that an
// earlier pair has too.
std::string RepeatedKeyWarnings(const std::vector<Pair>& pairs) {
  std::string warnings;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    for (std::size_t j = i; j-- > 0;) {
      if (pairs[j].Key != pairs[i].Key) continue;
      warnings += "marvek-res: " + pairs[i].Text + ": the key " + ShownKey(pairs[i].Key) +
                  " is given twice, also to " + pairs[j].Text + "; this later text wins\n";
      break;
    }
  }
  return warnings;
}

// marvek TEXT FILE KEY for each pair in turn; the warnings they gave, in
// marvek-res's form.
std::string MarvekRuns(const ScratchFolder& folder, const std::string& file, const std::vector<Pair>& pairs) {
  std::string warnings;
  for (const Pair& pair : pairs) {
    CliResult r = RunIn(folder, MarvekPath(), {pair.Text, file, pair.Key});
    EXPECT_EQ(r.ExitCode, 0) << pair.Text << " " << pair.Key << "\n" << r.Console;
    warnings += AsResWarnings(r.Console);
  }
  return warnings;
}

CliResult Res(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return RunIn(folder, MARVEK_RES_BINARY, args);
}

// A field of an item list: the escapes that must be, and some that need
// not be (a byte as \xHH, in either case of hex digit).
std::string Escaped(const std::string& field, std::mt19937& random) {
  static const char* kHex = "0123456789abcdef0123456789ABCDEF";
  std::string out;
  for (unsigned char c : field) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += random() % 2 ? "\\t" : "\\x09";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += random() % 2 ? "\\r" : "\\x0D";
    } else if (random() % 4 == 0) {
      int upper = random() % 2 ? 16 : 0;
      out += "\\x";
      out += kHex[upper + c / 16];
      out += kHex[upper + c % 16];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ItemListOf(const std::vector<Pair>& pairs, std::mt19937& random) {
  std::string list;
  for (const Pair& pair : pairs) {
    list += Escaped(pair.Text, random) + "\t" + Escaped(pair.Key, random) + (random() % 3 ? "\n" : "\r\n");
    if (random() % 5 == 0) list += "\n";  // empty lines are skipped
  }
  return list;
}

// A text of lines of every kind: empty, blanks, bytes 0 and 80-FF, up to
// and past 255 bytes, ended by CR, CR LF or nothing, LF alone inside, and
// now and then a Ctrl-Z that ends it early.
std::string RandomText(std::mt19937& random) {
  std::string text;
  int lines = static_cast<int>(random() % 9);
  for (int i = 0; i < lines; ++i) {
    int kind = static_cast<int>(random() % 10);
    std::size_t length = kind == 0 ? 0 : kind == 1 ? 255 : kind == 2 ? 256 + random() % 100 : random() % 20;
    for (std::size_t b = 0; b < length; ++b) {
      unsigned char c = static_cast<unsigned char>(random() % 256);
      if (c == 0x0D || c == 0x0A || c == 0x1A) c = 'x';
      if (random() % 8 == 0) c = random() % 2 ? 0x0A : ' ';
      text += static_cast<char>(c);
    }
    int end = static_cast<int>(random() % 6);
    text += end == 0 ? "\r" : end == 1 ? "\n" : "\r\n";
  }
  if (random() % 10 == 0)
    text +=
        "\x1A"
        "after the end\r\n";
  return text;
}

// The text as marvek reads it when an LF alone ends a line as well: each
// LF that does not follow a CR becomes a CR.
std::string LineFeedsAsCarriageReturns(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out[i] = '\r';
  }
  return out;
}

const std::vector<std::string>& KeyPool() {
  static const std::vector<std::string> keys = {
      "Txt",  "Help",       "a:b c",       "with blank", "K\xFF\x80", std::string(255, 'k'),
      "x\ty", "line\nfeed", "back\\slash", "cr\rkey",    "-dash",     "--items",
      "z"};
  return keys;
}

const std::vector<std::string>& NamePool() {
  static const std::vector<std::string> names = {"t0.txt",    "t1.txt",        "t2.txt", "my text.txt",
                                                 "-dash.txt", "tab\tname.txt", "t3.TXT", "t4.txt"};
  return names;
}

class TextItemsCliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }

  // Writes random texts under the pool's names and picks count pairs.
  std::vector<Pair> RandomPairs(std::mt19937& random, int count) {
    for (const std::string& name : NamePool()) WriteWholeFile(folder_ / name, RandomText(random));
    std::vector<Pair> pairs;
    for (int i = 0; i < count; ++i) {
      pairs.push_back({NamePool()[random() % NamePool().size()], KeyPool()[random() % KeyPool().size()]});
    }
    return pairs;
  }

  // The words of a build or add: FILE, the first pairs through an item
  // list, the rest on the command line behind "--".
  std::vector<std::string> Words(const std::string& command, const std::vector<Pair>& pairs,
                                 std::mt19937& random, std::vector<std::string> options = {}) {
    std::size_t listed = random() % (pairs.size() + 1);
    WriteWholeFile(
        folder_ / "items.list",
        ItemListOf(std::vector<Pair>(pairs.begin(), pairs.begin() + static_cast<long>(listed)), random));
    std::vector<std::string> words = {command, "out.res", "--items", "items.list"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("--");
    for (std::size_t i = listed; i < pairs.size(); ++i) {
      words.push_back(pairs[i].Text);
      words.push_back(pairs[i].Key);
    }
    return words;
  }

  std::string Read(const std::string& name) const { return ReadWholeFile(folder_ / name); }

  ScratchFolder folder_;
};

TEST_F(TextItemsCliTest, BuildGivesTheBytesOfMarvekRunsInTurnFromAMissingFile) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::vector<Pair> pairs = RandomPairs(random, 1 + static_cast<int>(random() % 10));
    std::remove((folder_ / "ref.res").c_str());
    std::string warnings = RepeatedKeyWarnings(pairs) + MarvekRuns(folder_, "ref.res", pairs);
    // FILE is there from the seed before: build makes it anew all the same.
    CliResult r = Res(folder_, Words("build", pairs, random));
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.ErrorOutput, warnings);
    EXPECT_EQ(r.Console, "");
    ASSERT_EQ(HexDump(Read("out.res")), HexDump(Read("ref.res")));
  }
}

TEST_F(TextItemsCliTest, AddGivesTheBytesOfMarvekRunsInTurnIntoTheFile) {
  for (unsigned seed = 101; seed <= 124; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::remove((folder_ / "ref.res").c_str());
    std::remove((folder_ / "out.res").c_str());
    // A file of a few items already (or, now and then, none at all).
    if (seed % 4 != 0) {
      MarvekRuns(folder_, "ref.res", RandomPairs(random, 1 + static_cast<int>(random() % 4)));
      WriteWholeFile(folder_ / "out.res", Read("ref.res"));
    }
    std::vector<Pair> pairs = RandomPairs(random, 1 + static_cast<int>(random() % 10));
    std::string warnings = RepeatedKeyWarnings(pairs) + MarvekRuns(folder_, "ref.res", pairs);
    CliResult r = Res(folder_, Words("add", pairs, random));
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.ErrorOutput, warnings);
    ASSERT_EQ(HexDump(Read("out.res")), HexDump(Read("ref.res")));
  }
}

TEST_F(TextItemsCliTest, LineEndsAnyReadsAnLineFeedAloneAsMarvekReadsACarriageReturn) {
  for (unsigned seed = 201; seed <= 212; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::vector<Pair> pairs = RandomPairs(random, 1 + static_cast<int>(random() % 6));
    std::vector<Pair> converted;
    for (const Pair& pair : pairs) {
      WriteWholeFile(folder_ / ("cr." + pair.Text), LineFeedsAsCarriageReturns(Read(pair.Text)));
      converted.push_back({"cr." + pair.Text, pair.Key});
    }
    std::remove((folder_ / "ref.res").c_str());
    std::string warnings = MarvekRuns(folder_, "ref.res", converted);
    for (std::size_t at; (at = warnings.find("marvek-res: cr.")) != std::string::npos;)
      warnings.erase(at + 12, 3);
    warnings = RepeatedKeyWarnings(pairs) + warnings;
    std::string command = seed % 2 ? "build" : "add";
    std::remove((folder_ / "out.res").c_str());
    std::vector<std::string> options = seed % 3 ? std::vector<std::string>{"--line-ends", "any"}
                                                : std::vector<std::string>{"--line-ends=any"};
    CliResult r = Res(folder_, Words(command, pairs, random, options));
    ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
    EXPECT_EQ(r.ErrorOutput, warnings);
    ASSERT_EQ(HexDump(Read("out.res")), HexDump(Read("ref.res")));
  }
}

// The largest text a list holds, lines of 255 bytes and past them, and the
// longest key, each once, beside small items.
TEST_F(TextItemsCliTest, TheLargestTextsAndKeysGiveMarvekBytes) {
  std::string full;
  for (int i = 0; i < 16380; ++i) full += "line " + std::to_string(i) + "\r\n";
  WriteWholeFile(folder_ / "full.txt", full);
  WriteWholeFile(folder_ / "wide.txt", std::string(255, 'w') + "\r\n" + std::string(300, 'v') + "\r\nend");
  WriteWholeFile(folder_ / "empty.txt", "");
  std::vector<Pair> pairs = {{"full.txt", std::string(255, 'K')},
                             {"wide.txt", "Wide"},
                             {"empty.txt", "E"},
                             {"wide.txt", std::string(255, 'K')},
                             {"full.txt", "Full"}};
  std::string warnings = MarvekRuns(folder_, "ref.res", pairs);
  EXPECT_EQ(warnings,
            "marvek-res: wide.txt(2): The line is cut to 255 bytes: 45 bytes are dropped.\n"
            "marvek-res: wide.txt(2): The line is cut to 255 bytes: 45 bytes are dropped.\n");
  std::vector<std::string> args = {"build", "out.res"};
  for (const Pair& pair : pairs) {
    args.push_back(pair.Text);
    args.push_back(pair.Key);
  }
  CliResult r = Res(folder_, args);
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(r.ErrorOutput, "marvek-res: wide.txt: the key \"" + std::string(255, 'K') +
                               "\" is given twice, also to full.txt; this later text wins\n" + warnings);
  ASSERT_EQ(HexDump(Read("out.res")), HexDump(Read("ref.res")));
}

// The empty key, as marvek takes it from an empty third word, and keys with
// a NUL byte, which no command line can hold: those are written as the
// store of the same lines under them writes them.
TEST_F(TextItemsCliTest, KeysOnlyAnItemListCanSayAreStoredAsGiven) {
  WriteWholeFile(folder_ / "a.txt", "a\r\nb\r\n");
  WriteWholeFile(folder_ / "items.list",
                 "a.txt\t\n"
                 "a.txt\tnul\\x00byte\n"
                 "a\\x2etxt\t\\x00\n");
  CliResult r = Res(folder_, {"build", "out.res", "--items", "items.list"});
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  MarvekRuns(folder_, "ref.res", {{"a.txt", ""}});
  std::string want = Read("ref.res");
  want = StoreRun(want, {{std::string("nul\0byte", 8), {"a", "b"}}});
  want = StoreRun(want, {{std::string("\0", 1), {"a", "b"}}});
  EXPECT_EQ(HexDump(Read("out.res")), HexDump(want));
}

// What marvek-dump extract writes (the texts and their list) builds back
// into the compacted file: the same items in index order.
TEST_F(TextItemsCliTest, AnExtractedListBuildsTheCompactedFileAgain) {
  std::mt19937 random(7);
  std::vector<Pair> pairs = RandomPairs(random, 12);
  MarvekRuns(folder_, "out.res", pairs);
  ASSERT_EQ(::mkdir((folder_ / "texts").c_str(), 0755), 0);
  CliResult extract = RunIn(folder_, MARVEK_DUMP_BINARY, {"extract", "out.res", "texts"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.ErrorOutput;
  CliResult r = Res(folder_, {"build", "again.res", "--items", "texts/items.list"});
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  r = Res(folder_, {"compact", "out.res"});
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(HexDump(Read("again.res")), HexDump(Read("out.res")));
}

// Options and pairs in any order up to "--"; the item list's pairs stand
// where the option stands.
TEST_F(TextItemsCliTest, PairsComeInTheOrderOfTheWords) {
  WriteWholeFile(folder_ / "a.txt", "a\r\n");
  WriteWholeFile(folder_ / "b.txt", "b\r\n");
  WriteWholeFile(folder_ / "--quiet.txt", "q\r\n");
  WriteWholeFile(folder_ / "items.list", "b.txt\tK\n");
  MarvekRuns(folder_, "ref.res", {{"a.txt", "K"}, {"b.txt", "K"}, {"a.txt", "L"}, {"./--quiet.txt", "M"}});
  CliResult r = Res(folder_, {"build", "--quiet", "out.res", "a.txt", "K", "--items=items.list",
                              "--line-ends", "cr", "a.txt", "L", "--", "--quiet.txt", "M"});
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_EQ(HexDump(Read("out.res")), HexDump(Read("ref.res")));
}

TEST_F(TextItemsCliTest, BuildKeepsTheModeAndTheLinkAndAnEmptyListMakesAnEmptyPart) {
  WriteWholeFile(folder_ / "a.txt", "a\r\n");
  WriteWholeFile(folder_ / "real.res", "old");
  ASSERT_EQ(::chmod((folder_ / "real.res").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real.res", (folder_ / "out.res").c_str()), 0);
  MarvekRuns(folder_, "ref.res", {{"a.txt", "A"}});
  CliResult r = Res(folder_, {"build", "out.res", "a.txt", "A"});
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  struct stat link {};
  ASSERT_EQ(::lstat((folder_ / "out.res").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  struct stat real {};
  ASSERT_EQ(::stat((folder_ / "real.res").c_str(), &real), 0);
  EXPECT_EQ(real.st_mode & 07777, 0640u);
  EXPECT_EQ(HexDump(Read("real.res")), HexDump(Read("ref.res")));

  WriteWholeFile(folder_ / "none.list", "");
  r = Res(folder_, {"build", "empty.res", "--items", "none.list"});
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  // Header, an index of no entries (capacity 0, growth step 8), trailer.
  EXPECT_EQ(HexDump(Read("empty.res")),
            "46 42 50 52 13 00 00 00 0C 00 00 00 00 00 00 00 08 00 00 46 42 42 4C 1B 00 00 00");
  r = Res(folder_, {"add", "nothing.res", "--items", "none.list"});
  ASSERT_EQ(r.ExitCode, 0) << r.ErrorOutput;
  EXPECT_FALSE(PathExists(folder_ / "nothing.res"));
}

// Each failure, for build and add, into a file that holds items and into a
// missing one: exit code 1, the reason named, and the folder exactly as it
// was: no new file, no journal, a missing FILE still missing.
TEST_F(TextItemsCliTest, AFailureOfAnyKindLeavesTheFileAsItWas) {
  struct Case {
    const char* What;
    std::vector<std::string> Words;  // behind the command and FILE
    std::string Message;             // "FILE" stands for the file's name
    bool OnlyIntoAFile = false;
  };
  std::string longKey(256, 'k');
  const std::vector<Case> cases = {
      {"a missing text",
       {"a.txt", "A", "nope.txt", "B", "a.txt", "C"},
       "marvek-res: nope.txt: cannot be read: No such file or directory; FILE is unchanged\n"},
      {"a folder as text",
       {"a.txt", "A", "dir", "B"},
       "marvek-res: dir: cannot be read: Is a directory; FILE is unchanged\n"},
      {"the file as its own text",
       {"a.txt", "A", "FILE", "B"},
       "marvek-res: FILE: is the resource file itself; FILE is unchanged\n",
       true},
      {"a missing item list",
       {"a.txt", "A", "--items", "nope.list"},
       "marvek-res: nope.list: cannot be read: No such file or directory\n"},
      {"a list line without TAB",
       {"--items", "notab.list"},
       "marvek-res: notab.list(3): no TAB between the text and the key\n"},
      {"a list line with two TABs",
       {"--items", "twotabs.list"},
       "marvek-res: twotabs.list(1): more than one TAB (a TAB in a name or a key is written \\t)\n"},
      {"a bad escape",
       {"--items", "escape.list"},
       "marvek-res: escape.list(1): a backslash starts no escape (\\\\, \\t, \\n, \\r or \\xHH)\n"},
      {"a cut \\x",
       {"--items", "hex.list"},
       "marvek-res: hex.list(1): \\x is not followed by two hexadecimal digits\n"},
      {"a long key in a list",
       {"--items", "longkey.list"},
       "marvek-res: longkey.list(1): a key is at most 255 bytes long\n"},
      {"no text name",
       {"--items", "noname.list"},
       "marvek-res: noname.list(1): no text name before the TAB\n"},
  };
  Files texts = {{"a.txt", "a\r\n"},
                 {"notab.list", "a.txt\tA\n\na.txt A\n"},
                 {"twotabs.list", "a.txt\tA\tB\n"},
                 {"escape.list", "a.txt\tA\\q\n"},
                 {"hex.list", "a.txt\tA\\x4\n"},
                 {"longkey.list", "a.txt\t" + std::string(252, 'k') + "\\x41\\x42\\x43\\x44\n"},
                 {"noname.list", "\tA\n"}};
  for (const auto& [name, bytes] : texts) WriteWholeFile(folder_ / name, bytes);
  ASSERT_EQ(::mkdir((folder_ / "dir").c_str(), 0755), 0);
  MarvekRuns(folder_, "held.res", {{"a.txt", "Old"}, {"a.txt", "Other"}});
  std::string held = Read("held.res");
  for (const char* command : {"build", "add"}) {
    for (bool present : {true, false}) {
      for (const Case& c : cases) {
        if (c.OnlyIntoAFile && !present) continue;
        SCOPED_TRACE(std::string(command) + (present ? " into a file: " : " into no file: ") + c.What);
        std::remove((folder_ / "out.res").c_str());
        if (present) WriteWholeFile(folder_ / "out.res", held);
        std::string before = NamesIn(folder_.Path());
        std::vector<std::string> args = {command, "out.res"};
        for (const std::string& word : c.Words) args.push_back(word == "FILE" ? "out.res" : word);
        CliResult r = Res(folder_, args);
        EXPECT_EQ(r.ExitCode, 1);
        std::string message = c.Message;
        for (std::size_t at; (at = message.find("FILE")) != std::string::npos;)
          message.replace(at, 4, "out.res");
        EXPECT_EQ(r.ErrorOutput, message);
        EXPECT_EQ(NamesIn(folder_.Path()), before);
        if (present) {
          EXPECT_EQ(HexDump(Read("out.res")), HexDump(held));
        }
      }
    }
  }
  // add reads the texts before it makes a missing file: a text of its name
  // is missing too.
  CliResult r = Res(folder_, {"add", "new.res", "a.txt", "A", "new.res", "B"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.ErrorOutput,
            "marvek-res: new.res: cannot be read: No such file or directory; new.res is unchanged\n");
  EXPECT_FALSE(PathExists(folder_ / "new.res"));
}

// An interrupt that ends an add in the middle of its store (after the
// store's first write into the file) takes the store back before the run
// ends: the file as it was, and no journal left for the next run.
TEST_F(TextItemsCliTest, AnInterruptInTheMiddleOfAnAddTakesItsStoreBackAtOnce) {
  WriteWholeFile(folder_ / "a.txt", "a\r\n");
  std::string big;
  for (int i = 0; i < 10000; ++i) big += "line " + std::to_string(i) + " of a text larger than a write\r\n";
  WriteWholeFile(folder_ / "big.txt", big);
  MarvekRuns(folder_, "out.res", {{"a.txt", "Old"}});
  std::string held = Read("out.res");
  CliCase run;
  run.Program = MARVEK_RES_BINARY;
  run.Args = {"add", "out.res", "big.txt", "New"};
  run.InFolder = folder_.Path();
  run.Faults = "interrupt:write:2@/out.res";
  run.RecordCalls = true;
  CliResult r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 255) << r.ErrorOutput;
  bool touched = false;
  for (const std::string& call : r.FileCalls)
    touched |= call.rfind("write " + r.Folder + "/out.res ", 0) == 0;
  EXPECT_TRUE(touched) << "the store had begun to write the file";
  EXPECT_TRUE(Read("out.res") == held) << "the file was left changed";
  EXPECT_FALSE(PathExists(folder_ / "out.res-journal"));
}

// A text of one line too many: where marvek ends with a run-time failure,
// build and add refuse the text with a message of their own, exit code 1,
// and leave the file as it was.
TEST_F(TextItemsCliTest, ATextPastTheLinesAListHoldsLeavesTheFileAsItWas) {
  std::string over;
  for (int i = 0; i < 16381; ++i) over += "l\r\n";
  WriteWholeFile(folder_ / "over.txt", over);
  WriteWholeFile(folder_ / "a.txt", "a\r\n");
  MarvekRuns(folder_, "held.res", {{"a.txt", "Old"}});
  std::string held = Read("held.res");
  for (const char* command : {"build", "add"}) {
    for (bool strict : {false, true}) {
      SCOPED_TRACE(std::string(command) + (strict ? " --strict" : ""));
      WriteWholeFile(folder_ / "out.res", held);
      std::string before = NamesIn(folder_.Path());
      std::vector<std::string> args = {command, "out.res", "a.txt", "A", "over.txt", "B"};
      if (strict) args.push_back("--strict");
      CliResult r = Res(folder_, args);
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(r.ErrorOutput,
                "marvek-res: over.txt(16381): The text over.txt has more than 16380 lines, the most a list "
                "holds: line 16381 cannot be stored.\n"
                "marvek-res: over.txt: cannot be stored: it has more lines than a list holds; out.res is "
                "unchanged\n");
      EXPECT_EQ(r.Console, "");
      EXPECT_EQ(NamesIn(folder_.Path()), before);
      EXPECT_EQ(HexDump(Read("out.res")), HexDump(held));
    }
  }
}

// --strict: a warning about the texts (an LF text, a cut line, a Ctrl-Z
// before the end, a key given twice) ends build and add with exit code 1
// once every text is told of, and the file stays as it was, present or
// not. Without it the same words are warnings, each told once, and the
// items are stored as marvek runs in turn store them.
TEST_F(TextItemsCliTest, StrictEndsOnAnyWarningAndLeavesTheFileAsItWas) {
  struct Case {
    const char* What;
    std::vector<Pair> Pairs;
    std::string Warnings;
  };
  std::string lf;
  for (int i = 0; i < 12; ++i)
    lf += "This program is free software; you can redistribute it, line " + std::to_string(i) + "\n";
  WriteWholeFile(folder_ / "lf.txt", lf);
  WriteWholeFile(folder_ / "wide.txt", "a\r\n" + std::string(400, 'w') + "\r\nb\r\n");
  WriteWholeFile(folder_ / "z.txt", "Hello\r\n\x1aLost line\r\n");
  WriteWholeFile(folder_ / "one.txt", "one\r\n");
  WriteWholeFile(folder_ / "two.txt", "two\r\n");
  const std::string lfWarning =
      "marvek-res: lf.txt(1): Lines end in CR LF, and this text holds an LF alone, which stays in the line; "
      "convert the text first (sed 's/$/\\r/' or unix2dos), or read it with --line-ends any, as marvek(1) "
      "shows.\n"
      "marvek-res: lf.txt(1): The line is cut to 255 bytes: " +
      std::to_string(lf.size() - 255) + " bytes are dropped.\n";
  const std::vector<Case> cases = {
      {"an LF text", {{"one.txt", "One"}, {"lf.txt", "Licence"}}, lfWarning},
      {"a cut line",
       {{"wide.txt", "Wide"}},
       "marvek-res: wide.txt(2): The line is cut to 255 bytes: 145 bytes are dropped.\n"},
      {"a Ctrl-Z before the end",
       {{"z.txt", "Z"}, {"one.txt", "One"}},
       "marvek-res: z.txt(1): A Ctrl-Z ends the text before its end: 11 bytes behind it are not read.\n"},
      {"a key given twice",
       {{"one.txt", "Help"}, {"two.txt", "Help"}},
       "marvek-res: two.txt: the key \"Help\" is given twice, also to one.txt; this later text wins\n"},
      {"a key given three times, and a cut line",
       {{"one.txt", "Help"}, {"wide.txt", "W"}, {"two.txt", "Help"}, {"one.txt", "Help"}},
       "marvek-res: two.txt: the key \"Help\" is given twice, also to one.txt; this later text wins\n"
       "marvek-res: one.txt: the key \"Help\" is given twice, also to two.txt; this later text wins\n"
       "marvek-res: wide.txt(2): The line is cut to 255 bytes: 145 bytes are dropped.\n"},
  };
  MarvekRuns(folder_, "held.res", {{"one.txt", "Old"}});
  const std::string held = Read("held.res");
  for (const char* command : {"build", "add"}) {
    for (bool present : {true, false}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(command) + (present ? " into a file: " : " into no file: ") + c.What);
        std::remove((folder_ / "out.res").c_str());
        if (present) WriteWholeFile(folder_ / "out.res", held);
        std::string before = NamesIn(folder_.Path());
        std::vector<std::string> args = {command, "--strict", "out.res"};
        for (const Pair& pair : c.Pairs) {
          args.push_back(pair.Text);
          args.push_back(pair.Key);
        }
        CliResult r = Res(folder_, args);
        EXPECT_EQ(r.ExitCode, 1);
        std::size_t told = static_cast<std::size_t>(std::count(c.Warnings.begin(), c.Warnings.end(), '\n'));
        std::string ending = told == 1 ? "the warning above ends the run"
                                       : "the " + std::to_string(told) + " warnings above end the run";
        EXPECT_EQ(r.ErrorOutput, c.Warnings + "marvek-res: out.res: not written: under --strict " + ending +
                                     " (mend the texts, or leave out --strict to store them as warned); "
                                     "out.res is unchanged\n");
        EXPECT_EQ(NamesIn(folder_.Path()), before);
        if (present) {
          EXPECT_EQ(HexDump(Read("out.res")), HexDump(held));
        }

        // Without --strict: the same warnings, and the items stored.
        args.erase(args.begin() + 1);
        r = Res(folder_, args);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.ErrorOutput, c.Warnings);
        std::remove((folder_ / "ref.res").c_str());
        if (present && std::string(command) == "add") WriteWholeFile(folder_ / "ref.res", held);
        MarvekRuns(folder_, "ref.res", c.Pairs);
        EXPECT_EQ(HexDump(Read("out.res")), HexDump(Read("ref.res")));
      }
    }
  }
}

TEST_F(TextItemsCliTest, WrongUsageIsToldWithExitCodeTwo) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"build"}, "no file given"},
      {{"build", "out.res"}, "build takes TEXT KEY pairs or --items"},
      {{"add", "out.res"}, "add takes TEXT KEY pairs or --items"},
      {{"build", "out.res", "a.txt"}, "a TEXT lacks its KEY: \"a.txt\""},
      {{"build", "out.res", "a.txt", "--items", "l"}, "a TEXT lacks its KEY: \"a.txt\""},
      {{"build", "out.res", "--frob"}, "unknown option: \"--frob\""},
      {{"build", "out.res", "-q"}, "unknown option: \"-q\""},
      {{"build", "out.res", "--items"}, "an option lacks its value: \"--items\""},
      {{"build", "out.res", "--line-ends", "lf", "a", "b"}, "--line-ends takes any or cr: \"lf\""},
      {{"build", "out.res", "--quiet=yes", "a", "b"}, "unknown option: \"--quiet=yes\""},
      {{"build", "out.res", "a.txt", std::string(256, 'k')},
       "a key is at most 255 bytes long: \"" + std::string(256, 'k') + "\""},
      {{"add", "out.res", "", "k"}, "a TEXT is named by at least one byte"},
  };
  for (const auto& [args, what] : cases) {
    SCOPED_TRACE(args.size() > 1 ? args[1] + " " + what : what);
    CliResult r = Res(folder_, args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.ErrorOutput, "marvek-res: " + what + "\nTry 'marvek-res --help'.\n");
    EXPECT_FALSE(PathExists(folder_ / "out.res"));
  }
}

// Progress on a terminal: the items done of all, on one line rewritten in
// place and left standing at the end; --quiet and a file as standard error
// get none of it.
TEST_F(TextItemsCliTest, ProgressIsShownOnATerminalOnly) {
  WriteWholeFile(folder_ / "a.txt", "a\r\n");
  std::vector<std::string> args = {"build", "out.res", "a.txt", "A", "a.txt", "B", "a.txt", "C"};
  CliCase run;
  run.Program = MARVEK_RES_BINARY;
  run.Args = args;
  run.InFolder = folder_.Path();
  run.Console = ConsoleKind::Terminal;
  run.ErrorToConsole = true;
  CliResult r = RunCli(run);
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Console,
            "marvek-res: out.res: 1 of 3 items\rmarvek-res: out.res: 2 of 3 items\r"
            "marvek-res: out.res: 3 of 3 items\r\n");
  // A failure starts on a line of its own.
  run.Args = {"add", "out.res", "a.txt", "A", "nope.txt", "B"};
  r = RunCli(run);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Console,
            "marvek-res: out.res: 1 of 2 items\r\n"
            "marvek-res: nope.txt: cannot be read: No such file or directory; out.res is unchanged\n");

  run.Args = args;
  run.Args.push_back("--quiet");
  r = RunCli(run);
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Console, "");
  r = Res(folder_, args);
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.ErrorOutput, "");
  EXPECT_EQ(r.Console, "");
}

// An add whose last folder sync fails (after the journal's removal, or
// after a new file got its name) has stored every item whole, but a power
// cut could still take the store back or lose the name: it says so and
// fails, and leaves the stored file, no journal and no hidden file.
TEST(TextItemsCliFolderSyncTest, AnAddWhoseLastFolderSyncFailsSaysSoAndKeepsTheStore) {
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "into an existing file" : "into a new file");
    CliCase run;
    run.Program = MARVEK_RES_BINARY;
    run.Args = {"add", "out.res", "a.txt", "A", "b.txt", "B"};
    run.Files = {{"a.txt", "a\r\n"}, {"b.txt", "b\r\nbb\r\n"}};
    if (existing) run.Files["out.res"] = StoreRun("", {{"Old", {"old"}}, {"B", {"old b"}}});
    run.RecordCalls = true;
    CliResult whole = RunCli(run);
    ASSERT_EQ(whole.ExitCode, 0) << whole.ErrorOutput;
    auto [syncs, last] = CallsStartingWith(whole.FileCalls, "folder-sync ");
    ASSERT_GT(last, 1u);
    // That sync follows the journal's removal, or the new file's name.
    std::string made = whole.FileCalls[last - 1] + whole.FileCalls[last - 2];
    EXPECT_NE(made.find(existing ? "unlink " : "link "), std::string::npos) << made;

    run.RecordCalls = false;
    run.Faults = "fail:folder-sync:" + std::to_string(syncs) + ":EIO";
    CliResult r = RunCli(run);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(
        r.ErrorOutput,
        "marvek-res: out.res: written, but its folder could not be synced: the change is made but may not "
        "survive a power cut: " +
            std::string(std::strerror(EIO)) + "\n");
    EXPECT_EQ(r.Console, whole.Console);
    EXPECT_EQ(r.FilesAfter, whole.FilesAfter) << "the store whole, no journal and no hidden file";
  }
}

}  // namespace
}  // namespace marvek::testing
