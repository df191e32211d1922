#include "res_tool/res_command.h"

#include <string_view>

#include "base/counted_string.h"
#include "dump/tool_console.h"
#include "res_tool/compaction.h"
#include "res_tool/rewrite.h"
#include "version/marvek_version.h"

namespace marvek {
namespace {

constexpr std::string_view kVersion = "marvek-res " MARVEK_VERSION "\n";

constexpr std::string_view kUsage =
    "Usage: marvek-res compact FILE\n"
    "       marvek-res remove FILE KEY...\n"
    "       marvek-res --help | -h | --version\n"
    "\n"
    "  compact  rewrites the resource part of FILE to hold only the records its\n"
    "           index references, unchanged, in index order, laid out as a new\n"
    "           file storing the same items would be; bytes in front of the\n"
    "           part (an executable image) are kept\n"
    "  remove   takes the items KEY... out of the index, then compacts; when a\n"
    "           KEY is not there the file is left unchanged\n"
    "\n"
    "The file is locked as marvek locks it, and replaced in one step by a new\n"
    "file written beside it, so that a failure leaves it as it was.\n"
    "\n"
    "Exit codes: 0 success, 1 the file cannot be opened or rewritten, holds no\n"
    "resource part, is damaged or lacks a KEY, 2 wrong usage.\n";

}  // namespace

int RunMarvekRes(int argc, char** argv) {
  static ToolConsole console("marvek-res");
  console.HandleHelpAndVersion(argc, argv, kUsage, kVersion);
  std::string_view word(argv[1]);
  bool remove = word == "remove";
  if (!remove && word != "compact") console.WrongUsage("unknown command", word);
  if (argc < 3) console.WrongUsage("no file given");
  if (!remove && argc > 3) console.WrongUsage("compact takes a file and no key");
  if (remove && argc < 4) console.WrongUsage("remove takes a file and at least one key");
  KeyList keys(argv + 3, argc - 3);
  for (int i = 0; i < keys.Count(); ++i) {
    if (keys.At(i).size() > kLineCapacity) console.WrongUsage("a key is at most 255 bytes long");
  }
  console.End(RewriteResourceFile(argv[2], keys, console.Err()));
}

}  // namespace marvek
