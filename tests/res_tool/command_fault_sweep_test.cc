// SPDX-License-Identifier: MIT
// Each command that writes files, run once to learn its file calls and then
// once for every one of them: stopped there (as a kill would stop it) or
// with that call failing with an errno that fits it. Whatever the moment,
// each file stands as it was or as a whole run leaves it, never a mix; a
// failed run says so and ends in failure unless it did all its work; and
// the next runs leave no hidden file and find every old item byte for
// byte, the items under way all old or all new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/file_faults.h"
#include "support/file_forms.h"
#include "support/resource_layout.h"
#include "support/scratch_folder.h"
#include "support/stored_files.h"

namespace marvek::testing {
namespace {

using Files = std::map<std::string, std::string>;

enum class Fault { Stop, Fail };

struct SweptCommand {
  const char* Name;
  std::string Program;
  std::vector<std::string> Args;
  std::string Target;                // the resource file the next store goes into
  std::vector<std::string> Changed;  // items it stores: all old or all new
  bool Pending = false;              // out.res holds a store cut short, its journal beside it
  // The run after a stopped or failed one, before the next store: one on
  // the same target, which removes what a stopped run left beside it (empty:
  // none), and whether it gives the whole run's files again.
  std::vector<std::string> Again;
  bool AgainGivesWhole = false;
  // Tests the calls are shared among, each a calls in so many, to keep
  // each test well within its minute.
  int Shards = 1;
  // The rules every run of it has besides the swept fault: the second form
  // of a path with a fallback (support/file_forms.h).
  std::string Faults;
};

std::string BigText() {
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

std::vector<Store> OldStores() {
  std::vector<Store> stores;
  for (int i = 0; i < 12; ++i) stores.push_back({"Item" + std::to_string(i), {"old", std::to_string(i)}});
  stores.push_back({"Beta", {"b", "bb"}});
  return stores;
}

// The resource file before each command: an item replaced once, so that a
// compaction changes it.
std::string OldResource() { return StoreRun(StoreRun("", OldStores()), {{"Beta", {"b2"}}}); }

const std::vector<SweptCommand>& Commands() {
  static const std::vector<SweptCommand> commands = {
      {"StoreReplacingAnItem",
       MarvekPath(),
       {"big.txt", "out.res", "Beta"},
       "out.res",
       {"Beta"},
       false,
       {},
       false,
       2,
       {}},
      {"StoreAddingAnItem",
       MarvekPath(),
       {"big.txt", "out.res", "Delta"},
       "out.res",
       {"Delta"},
       false,
       {},
       false,
       2,
       {}},
      {"StoreIntoANewFile",
       MarvekPath(),
       {"big.txt", "new.res", "Delta"},
       "new.res",
       {"Delta"},
       false,
       {},
       false,
       1,
       {}},
      {"StoreIntoANewFileUnderItsHiddenName",
       MarvekPath(),
       {"big.txt", "new.res", "Delta"},
       "new.res",
       {"Delta"},
       false,
       {},
       false,
       1,
       RuleOf(FileForm::HiddenName)},
      {"StoreAfterAPendingStore",
       MarvekPath(),
       {"small.txt", "out.res", "Delta"},
       "out.res",
       {"Delta"},
       true,
       {},
       false,
       6,
       {}},
      {"StreamFileReplacement",
       MarvekPath(),
       {"big.txt", "out.STR"},
       "out.res",
       {},
       false,
       {"big.txt", "out.STR"},
       true,
       1,
       {}},
      {"StreamFileReplacementUnderItsHiddenNameWithFlocks",
       MarvekPath(),
       {"big.txt", "out.STR"},
       "out.res",
       {},
       false,
       {"big.txt", "out.STR"},
       true,
       1,
       RuleOf(FileForm::HiddenNameFlock)},
      {"Compact",
       MARVEK_RES_BINARY,
       {"compact", "out.res"},
       "out.res",
       {},
       false,
       {"compact", "out.res"},
       true,
       2,
       {}},
      {"Remove",
       MARVEK_RES_BINARY,
       {"remove", "out.res", "Item3"},
       "out.res",
       {},
       false,
       {"compact", "out.res"},
       false,
       2,
       {}},
      {"Build",
       MARVEK_RES_BINARY,
       {"build", "out.res", "big.txt", "Big", "small.txt", "Small"},
       "out.res",
       {},
       false,
       {"build", "out.res", "big.txt", "Big", "small.txt", "Small"},
       true,
       1,
       {}},
      {"Add",
       MARVEK_RES_BINARY,
       {"add", "out.res", "big.txt", "Beta", "small.txt", "New"},
       "out.res",
       {"Beta", "New"},
       false,
       {},
       false,
       3,
       {}},
      {"Extract",
       MARVEK_DUMP_BINARY,
       {"extract", "out.res", "items"},
       "out.res",
       {},
       false,
       {"extract", "out.res", "items"},
       true,
       6,
       {}},
  };
  return commands;
}

// An errno that the call could really answer with.
int FittingError(const std::string& call) {
  static const std::map<std::string, int> errors = {
      {"open", EACCES},  {"open-unnamed", ENOSPC}, {"write", ENOSPC}, {"rename", ENOSPC},   {"link", EMLINK},
      {"lock", ENOLCK},  {"flock", ENOLCK},        {"chmod", EPERM},  {"chown", EPERM},     {"dup", EMFILE},
      {"mkdir", ENOSPC}, {"truncate", EFBIG},      {"unlink", EBUSY}, {"read-folder", EIO},
  };
  auto found = errors.find(call.substr(0, call.find(' ')));
  return found == errors.end() ? EIO : found->second;
}

std::string NameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Hidden(const std::string& path) { return NameOf(path).rfind(".mvk", 0) == 0; }

// The names that differ between two folders' files, for a short message.
std::string Differing(const Files& a, const Files& b) {
  std::set<std::string> names;
  for (const auto& [path, bytes] : a) {
    if (b.count(path) == 0 || b.at(path) != bytes) names.insert(path);
  }
  for (const auto& [path, bytes] : b) {
    if (a.count(path) == 0) names.insert(path);
  }
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

// Whether the lines of part are lines of whole, in the same order.
bool IsSublistOf(const std::string& part, const std::string& whole) {
  std::size_t from = 0;
  for (std::size_t at = 0; at < part.size();) {
    std::size_t end = part.find('\n', at);
    if (end == std::string::npos) return false;
    std::string line = part.substr(at, end + 1 - at);
    std::size_t found = whole.find(line, from);
    if (found == std::string::npos || (found != 0 && whole[found - 1] != '\n')) return false;
    from = found + line.size();
    at = end + 1;
  }
  return true;
}

std::vector<std::string> HiddenFiles(const Files& files) {
  std::vector<std::string> hidden;
  for (const auto& [path, bytes] : files) {
    if (Hidden(path)) hidden.push_back(path);
  }
  return hidden;
}

// One recorded call: "kind path = result", "kind path -> to = result".
struct CallLine {
  std::string Kind;
  std::string Path;
  bool Failed = false;
};

CallLine ParseCall(const std::string& line) {
  CallLine call;
  std::size_t space = line.find(' ');
  call.Kind = line.substr(0, space);
  std::size_t end = line.rfind(" = ");
  std::size_t arrow = line.find(" -> ");
  std::size_t pathEnd = arrow != std::string::npos && arrow < end ? arrow : end;
  call.Path = line.substr(space + 1, pathEnd - space - 1);
  // A file keeps its calls when its name goes.
  const std::string deleted = " (deleted)";
  if (call.Path.size() > deleted.size() &&
      call.Path.compare(call.Path.size() - deleted.size(), deleted.size(), deleted) == 0)
    call.Path.resize(call.Path.size() - deleted.size());
  call.Failed = line.compare(end + 3, 2, "-1") == 0;
  return call;
}

// A failing call that a run gets past without a word, doing all its work,
// is still a fault it ignored unless the call is one the command may retry
// or skip. These are those calls, each told from the failed run's own
// record of its calls (failed: the index of the failing one), with why
// its failure loses nothing.
struct Harmless {
  const char* Why;
  bool (*Applies)(const std::vector<CallLine>& calls, std::size_t failed);
};

bool IsLook(const std::string& kind) { return kind == "stat" || kind == "lstat" || kind == "fstat"; }

const Harmless kHarmless[] = {
    {"a look taken again: a later stat, lstat or fstat of the same file succeeds, and that answer is the "
     "one the run goes on with (the text's status by its name where its descriptor's could not be had)",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       if (!IsLook(calls[failed].Kind)) return false;
       for (std::size_t i = failed + 1; i < calls.size(); ++i) {
         if (IsLook(calls[i].Kind) && calls[i].Path == calls[failed].Path && !calls[i].Failed) return true;
       }
       return false;
     }},
    {"asked again: the same look or lock on the same file succeeds later in the run (the locked opening "
     "takes a failing look at its file for a file replaced under it and opens it anew)",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       const CallLine& call = calls[failed];
       if (call.Kind == "write" || call.Kind == "sync" || call.Kind == "close" || call.Kind == "rename" ||
           call.Kind == "link" || call.Kind == "unlink" || call.Kind == "folder-sync" ||
           call.Kind == "truncate")
         return false;
       for (std::size_t i = failed + 1; i < calls.size(); ++i) {
         if (calls[i].Kind == call.Kind && calls[i].Path == call.Path && !calls[i].Failed) return true;
       }
       return false;
     }},
    {"the other form of the same lock: a file system without record locks (ENOLCK) still has whole-file "
     "ones, and the lock is taken with flock at once",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       return calls[failed].Kind == "lock" && failed + 1 < calls.size() &&
              calls[failed + 1].Kind == "flock" && calls[failed + 1].Path == calls[failed].Path &&
              !calls[failed + 1].Failed;
     }},
    {"the quick open of the folder that holds a name (openat2, no link followed) is only a short way: "
     "where it fails the path is walked name by name from the root or the working folder, which opens it "
     "first",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       return calls[failed].Kind == "openat2" && failed + 1 < calls.size() &&
              calls[failed + 1].Kind == "open";
     }},
    {"the release of a lock held: the lock goes with its descriptor, which is closed right after",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       if (calls[failed].Kind != "lock" || failed + 1 >= calls.size()) return false;
       bool held = false;
       for (std::size_t i = 0; i < failed; ++i) {
         if ((calls[i].Kind == "lock" || calls[i].Kind == "flock") && calls[i].Path == calls[failed].Path)
           held = !calls[i].Failed;
       }
       const CallLine& next = calls[failed + 1];
       return held && next.Kind == "close" && next.Path == calls[failed].Path;
     }},
    {"a close with nothing of its file unsynced: the descriptor wrote nothing, or its bytes were synced "
     "since its last write, so the close gives back only the descriptor",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       if (calls[failed].Kind != "close") return false;
       for (std::size_t i = failed; i-- > 0;) {
         if (calls[i].Path != calls[failed].Path) continue;
         if (calls[i].Kind == "sync" && !calls[i].Failed) return true;
         if (calls[i].Kind == "write" || calls[i].Kind == "truncate") return false;
       }
       return true;
     }},
    {"the look for the hidden file a stopped run left under the target's own hidden name: one that cannot "
     "be opened is not removed, which loses nothing, and the next run looks again (no such file is there "
     "in these runs)",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       const CallLine& call = calls[failed];
       if (call.Kind != "open") return false;
       std::size_t slash = call.Path.rfind('/');
       std::string name = slash == std::string::npos ? call.Path : call.Path.substr(slash + 1);
       const std::string own = ".mvk000000-";
       return name.size() > own.size() + 1 && name.compare(0, own.size(), own) == 0 && name.back() == '~';
     }},
    {"a seek of the file read, after which nothing more is read from it: it only asks the size for the "
     "comparison that spares rewriting a file compact already, and where it fails the file is rewritten as "
     "if it differed",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       const CallLine& call = calls[failed];
       if (call.Kind != "seek") return false;
       for (const CallLine& other : calls) {
         if (other.Path == call.Path && (other.Kind == "write" || other.Kind == "truncate")) return false;
       }
       for (std::size_t i = failed + 1; i < calls.size(); ++i) {
         if (calls[i].Path == call.Path && calls[i].Kind == "read") return false;
       }
       return true;
     }},
    {"the look for a leftover at the target's own hidden name, before anything else uses that name: where "
     "the look fails nothing is removed, and the next run looks again (no leftover is there in these runs)",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       const CallLine& call = calls[failed];
       std::size_t slash = call.Path.rfind('/');
       std::string name = slash == std::string::npos ? call.Path : call.Path.substr(slash + 1);
       if (call.Kind != "open" || name.rfind(".mvk000000-", 0) != 0 || name.back() != '~') return false;
       for (std::size_t i = 0; i < failed; ++i) {
         if (calls[i].Path == call.Path) return false;
       }
       return true;
     }},
    {"the folder of a file that is only read, opened for reading once the path is walked: where that "
     "fails the folder is held for look-ups only, which is all the file's open from it needs (texts read "
     "ahead on helper threads: other calls may come between)",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       const CallLine& call = calls[failed];
       if (call.Kind != "open") return false;
       std::size_t at = failed + 1;
       while (at < calls.size() &&
              !(calls[at].Kind == "open" && calls[at].Path.rfind(call.Path + "/", 0) == 0))
         ++at;
       if (at == calls.size()) return false;
       const CallLine& next = calls[at];
       if (next.Failed) return false;
       bool read = false;
       for (const CallLine& other : calls) {
         if (other.Path != next.Path) continue;
         if (other.Kind == "write" || other.Kind == "truncate") return false;
         read = read || other.Kind == "read";
       }
       return read;
     }},
    {"the second link of the new file under the target's free name: where it fails (a file system without "
     "hard links), the rename that refuses to replace a file puts the new file there in its place just as "
     "atomically, fails alike where another file took the name meanwhile, and takes the hidden name with it",
     [](const std::vector<CallLine>& calls, std::size_t failed) {
       return calls[failed].Kind == "link" && failed + 1 < calls.size() &&
              calls[failed + 1].Kind == "rename" && calls[failed + 1].Path == calls[failed].Path &&
              !calls[failed + 1].Failed;
     }},
    {"the owner given to the new file: the runner owns the old file here, and a new file is the runner's "
     "already",
     [](const std::vector<CallLine>& calls, std::size_t failed) { return calls[failed].Kind == "chown"; }},
};

// Why the failure of call `failed` is harmless, or null.
const char* WhyHarmless(const std::vector<std::string>& record, std::size_t failed) {
  std::vector<CallLine> calls;
  for (const std::string& line : record) calls.push_back(ParseCall(line));
  if (failed >= calls.size() || !calls[failed].Failed) return nullptr;
  for (const Harmless& harmless : kHarmless) {
    if (harmless.Applies(calls, failed)) return harmless.Why;
  }
  return nullptr;
}

std::string CallsAround(const std::vector<std::string>& calls, std::size_t at) {
  std::string text;
  for (std::size_t i = at < 3 ? 0 : at - 3; i < calls.size() && i <= at + 3; ++i)
    text += (i == at ? "> " : "  ") + calls[i] + "\n";
  return text;
}

struct Sweep {
  std::size_t Command;
  Fault Action;
  int Shard;  // from 0, below the command's Shards
};

std::vector<Sweep> Sweeps() {
  std::vector<Sweep> sweeps;
  for (std::size_t c = 0; c < Commands().size(); ++c) {
    for (Fault action : {Fault::Stop, Fault::Fail}) {
      for (int shard = 0; shard < Commands()[c].Shards; ++shard) sweeps.push_back({c, action, shard});
    }
  }
  return sweeps;
}

class CommandFaultSweepTest : public ::testing::TestWithParam<Sweep> {
 protected:
  const SweptCommand& Command() const { return Commands()[GetParam().Command]; }
  Fault Action() const { return GetParam().Action; }

  // The files each run begins with.
  Files Before() const {
    Files files = {{"big.txt", BigText()},
                   {"small.txt", "small line\r\n"},
                   {"probe.txt", "probe\r\n"},
                   {"out.res", OldResource()},
                   {"out.STR", StringListRecord({"old stream bytes"})}};
    if (Command().Pending) {
      // A store stopped before its file's sync: the file half changed,
      // the journal that takes it back beside it.
      CliCase cut;
      cut.Args = {"big.txt", "out.res", "Beta"};
      cut.Files = files;
      cut.Faults = "stop:sync:1@/out.res";
      CliResult r = RunCli(cut);
      EXPECT_EQ(r.TermSignal, SIGKILL);
      EXPECT_EQ(r.FilesAfter.count("out.res-journal"), 1u);
      files["out.res"] = r.FilesAfter["out.res"];
      files["out.res-journal"] = r.FilesAfter["out.res-journal"];
    }
    return files;
  }

  // A run in the command's form.
  CliCase RunIn(const ScratchFolder& folder, const std::vector<std::string>& args,
                const std::string& program) const {
    CliCase run;
    run.Faults = Command().Faults;
    run.Program = program;
    run.Args = args;
    run.InFolder = folder.Path();
    return run;
  }

  static void Fill(const ScratchFolder& folder, const Files& files) {
    for (const auto& [name, bytes] : files) WriteWholeFile(folder / name, bytes);
    ::mkdir((folder / "items").c_str(), 0755);
  }
};

TEST_P(CommandFaultSweepTest, AtEveryFileCallEachFileIsOldOrNewAndNoOldItemIsLost) {
  const SweptCommand& command = Command();
  const Files before = Before();
  // The items the next store must find as they were: for a pending store,
  // those before it.
  const std::map<std::string, std::string> kept = PartItems(OldResource(), 0);

  ScratchFolder wholeFolder;
  ASSERT_TRUE(wholeFolder.Made());
  Fill(wholeFolder, before);
  CliCase wholeRun = RunIn(wholeFolder, command.Args, command.Program);
  wholeRun.RecordCalls = true;
  CliResult whole = RunCli(wholeRun);
  ASSERT_EQ(whole.ExitCode, 0) << whole.Console << whole.ErrorOutput;
  const Files& done = whole.FilesAfter;
  const std::map<std::string, std::string> doneItems =
      done.count(command.Target) != 0 ? PartItems(done.at(command.Target), 0) : decltype(doneItems){};
  ASSERT_FALSE(whole.FileCalls.empty());
  RecordProperty("file_calls", static_cast<int>(whole.FileCalls.size()));

  int failedRuns = 0;
  const auto shards = static_cast<std::size_t>(command.Shards);
  for (std::size_t at = 1 + static_cast<std::size_t>(GetParam().Shard); at <= whole.FileCalls.size();
       at += shards) {
    const std::string& call = whole.FileCalls[at - 1];
    int error = FittingError(call);
    SCOPED_TRACE((Action() == Fault::Stop ? "stopped before call "
                                          : "failing (" + std::string(ErrorName(error)) + ") call ") +
                 std::to_string(at) + ": " + call);
    ScratchFolder folder;
    ASSERT_TRUE(folder.Made());
    Fill(folder, before);
    CliCase faulted = RunIn(folder, command.Args, command.Program);
    faulted.RecordCalls = true;
    // The swept fault first, so that it counts every call and acts on a
    // call the form's rule fails too.
    faulted.Faults = (Action() == Fault::Stop ? "stop:any:" : "fail:any:") + std::to_string(at) +
                     (Action() == Fault::Fail ? ":1:" + std::to_string(error) : "") + ";" + Command().Faults;
    CliResult r = RunCli(faulted);
    ASSERT_FALSE(r.TimedOut);
    if (Action() == Fault::Stop) {
      ASSERT_EQ(r.TermSignal, SIGKILL);
    } else {
      ASSERT_EQ(r.TermSignal, 0);
      // A hidden name left as a second name of a target already whole is
      // told by its name, and the next run removes it.
      Files settled = r.FilesAfter;
      for (const std::string& hidden : HiddenFiles(r.FilesAfter)) {
        bool toldAsKept = r.ExitCode == 0 && (r.Console + r.ErrorOutput).find(hidden) != std::string::npos &&
                          r.FilesAfter.at(hidden) == done.at(command.Target);
        EXPECT_TRUE(toldAsKept) << "a failed run left " << hidden;
        settled.erase(hidden);
      }
      if (r.ExitCode == 0) {
        // A run that tells of success did all of its work, and the failure
        // was told in a warning naming it, or was one it may get past.
        EXPECT_TRUE(settled == done) << "differing:" << Differing(settled, done) << "\n"
                                     << r.Console << r.ErrorOutput;
        bool told = (r.Console + r.ErrorOutput).find(std::strerror(error)) != std::string::npos;
        EXPECT_TRUE(told || WhyHarmless(r.FileCalls, at - 1) != nullptr)
            << "the failure was ignored: exit code 0 and not a word of it; the calls around it:\n"
            << CallsAround(r.FileCalls, at - 1) << r.Console << r.ErrorOutput;
      } else {
        ++failedRuns;
        EXPECT_FALSE(r.Console.empty() && r.ErrorOutput.empty()) << "a failure told of nothing";
      }
    }
    // Each file as it was or as the whole run leaves it; a store's file and
    // its journal are settled by the next run, and a stopped run may leave
    // the hidden new file of its target.
    for (const auto& [path, bytes] : r.FilesAfter) {
      if (Hidden(path) || path == "out.res-journal" || path == "items/") continue;
      if (path == command.Target && !command.Changed.empty() && before.count(path) != 0) continue;
      auto old = before.find(path);
      bool asBefore = old != before.end() && old->second == bytes;
      bool asAfter = done.count(path) != 0 && done.at(path) == bytes;
      // An extract that failed on an item lists the items it wrote: some
      // of the whole run's lines, in order.
      bool listOfSome = path == "items/items.list" && r.ExitCode > 0 && IsSublistOf(bytes, done.at(path));
      EXPECT_TRUE(asBefore || asAfter || listOfSome) << path << ": a file of " << bytes.size() << " bytes";
    }
    for (const auto& [path, bytes] : before) {
      if (path != "out.res-journal") {
        EXPECT_EQ(r.FilesAfter.count(path), 1u) << path << " is gone";
      }
    }
    EXPECT_LE(HiddenFiles(r.FilesAfter).size(), 1u);

    // A failed run left no hidden file (told above): only after a stop is
    // there one for the next run on the target to remove.
    if (!command.Again.empty() && Action() == Fault::Stop) {
      CliResult again = RunCli(RunIn(folder, command.Again, command.Program));
      ASSERT_EQ(again.ExitCode, 0) << again.Console << again.ErrorOutput;
      EXPECT_TRUE(HiddenFiles(again.FilesAfter).empty())
          << "the next run on the target left " << HiddenFiles(again.FilesAfter)[0];
      if (command.AgainGivesWhole) {
        EXPECT_TRUE(again.FilesAfter == done) << "differing:" << Differing(again.FilesAfter, done);
      }
    }

    // The next store settles what it finds and stores its own item.
    CliResult next = RunCli(RunIn(folder, {"probe.txt", command.Target, "Probe"}, MarvekPath()));
    ASSERT_EQ(next.ExitCode, 0) << next.Console;
    EXPECT_EQ(next.FilesAfter.count(command.Target + "-journal"), 0u);
    EXPECT_TRUE(HiddenFiles(next.FilesAfter).empty()) << HiddenFiles(next.FilesAfter)[0];
    std::map<std::string, std::string> items = PartItems(next.FilesAfter[command.Target], 0);
    EXPECT_EQ(HexDump(items["Probe"]), HexDump(StringListRecord({"probe"})));
    items.erase("Probe");
    const std::map<std::string, std::string> none;
    const std::map<std::string, std::string>& old = command.Target == "out.res" ? kept : none;
    // The items under way: all as the whole run stored them, or all as
    // they were (absent when they were not there).
    bool changedNew = !command.Changed.empty() && items.count(command.Changed[0]) != 0 &&
                      items[command.Changed[0]] == doneItems.at(command.Changed[0]);
    for (const std::string& key : command.Changed) {
      if (changedNew) {
        EXPECT_EQ(HexDump(items[key]), HexDump(doneItems.at(key))) << key << " not new with the others";
      } else if (old.count(key) != 0) {
        EXPECT_EQ(HexDump(items[key]), HexDump(old.at(key))) << key;
      } else {
        EXPECT_EQ(items.count(key), 0u) << key << ": neither old nor new";
      }
    }
    for (const auto& [key, record] : items) {
      bool changed = false;
      for (const std::string& under : command.Changed) changed = changed || under == key;
      if (changed) continue;
      // Every other item as it was, or (one that the command adds, such
      // as build's) as the whole run stored it.
      bool asOld = old.count(key) != 0 && old.at(key) == record;
      bool asNew = doneItems.count(key) != 0 && doneItems.at(key) == record;
      EXPECT_TRUE(asOld || asNew) << key << ": a record of " << record.size() << " bytes";
    }
    for (const auto& [key, record] : old) {
      // Gone only where the whole run took it away.
      if (doneItems.count(key) != 0) {
        EXPECT_EQ(items.count(key), 1u) << key << " is lost";
      }
    }
  }
  // Some call of each share is one whose failure the run cannot get past.
  if (Action() == Fault::Fail) {
    EXPECT_GT(failedRuns, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandFaultSweepTest, ::testing::ValuesIn(Sweeps()),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                           const SweptCommand& command = Commands()[info.param.Command];
                           std::string name =
                               std::string(command.Name) +
                               (info.param.Action == Fault::Stop ? "_StoppedAtEachCall" : "_EachCallFailing");
                           if (command.Shards > 1)
                             name += "_" + std::to_string(info.param.Shard + 1) + "of" +
                                     std::to_string(command.Shards);
                           return name;
                         });

}  // namespace
}  // namespace marvek::testing
