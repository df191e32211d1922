// SPDX-License-Identifier: MIT
#include "support/cli_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "marvek/marvek.h"
#include "support/scratch_folder.h"

namespace marvek::testing {
namespace {

namespace fs = std::filesystem;

// The helpers below walk folders through descriptors, one name at a time,
// so that they work on paths longer than the host takes whole (a test may
// leave a file 4095 bytes deep below the folder).

// Opens, making it first when it is missing, each folder of relative in
// turn below the folder at dir; the descriptor of the last, or -1.
int OpenFolders(int dir, const std::string& relative) {
  // The walk goes over a duplicate, so each step can close the folder it leaves while dir stays
  // open for its owner. The descriptor returned is the caller's to close.
  int at = ::dup(dir);
  std::size_t start = 0;
  // Only names followed by a slash are walked: for "a/b/c.txt" a and b are made and entered, and
  // c.txt is left to LeafOf.
  for (std::size_t slash = relative.find('/'); at >= 0 && slash != std::string::npos;
       start = slash + 1, slash = relative.find('/', start)) {
    std::string name = relative.substr(start, slash - start);
    if (name.empty()) continue;
    ::mkdirat(at, name.c_str(), 0755);
    // mkdirat also fails for a folder that already exists, so its result is not looked at; a
    // folder that cannot be entered gives -1 here, which ends the loop.
    int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = next;
  }
  return at;
}

std::string LeafOf(const std::string& relative) {
  std::size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

void WriteWholeFile(const fs::path& folder, const std::string& relative, const std::string& bytes) {
  int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int dir = root < 0 ? -1 : OpenFolders(root, relative);
  if (root >= 0) ::close(root);
  if (dir < 0) return;
  int fd = ::openat(dir, LeafOf(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ::close(dir);
  if (fd < 0) return;
  // write may take fewer bytes than it was given, so the loop goes on from what is done.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

std::string ReadAt(int dir, const char* name) {
  std::string bytes;
  // An empty result stands for an empty file as well as for one that could not be opened.
  int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return bytes;
}

void ListFiles(int dir, const std::string& prefix, std::map<std::string, std::string>& files) {
  for (const std::string& name : NamesAt(dir)) {
    std::string relative = prefix + name;
    struct stat info {};
    // A name can vanish between the listing and this look, as when several runs share a folder; it
    // is left out.
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[8192];
      ssize_t length = ::readlinkat(dir, name.c_str(), target, sizeof target);
      // readlinkat puts no zero after the target, so its length has to bound the string.
      files[relative + "@"] = length < 0 ? "" : std::string(target, static_cast<std::size_t>(length));
    } else if (S_ISDIR(info.st_mode)) {
      files[relative + "/"] = "";
      // With O_NOFOLLOW the walk stays below the folder even if the name has become a link since
      // fstatat.
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      if (sub >= 0) {
        ListFiles(sub, relative + "/", files);
        ::close(sub);
      }
    } else if (S_ISREG(info.st_mode)) {
      files[relative] = ReadAt(dir, name.c_str());
    } else {
      // Pipes, sockets and devices are listed as "name?" and never opened: opening a named pipe to
      // read would wait for a writer.
      files[relative + "?"] = "";
    }
  }
}

void ListFiles(const fs::path& folder, std::map<std::string, std::string>& files) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ListFiles(dir, "", files);
  ::close(dir);
}

// Runs in the forked child and never returns. A failed set-up step that is checked ends it with
// 126 and a failed exec with 127, which RunCli hands back as the exit code.
[[noreturn]] void ExecChild(const CliCase& run, const std::string& program, const std::string& folder,
                            int consoleFd, int errorFd, const char* terminalName,
                            const std::string& callLog) {
  if (terminalName != nullptr) {
    // Only a session leader without a terminal gets one by opening it, so setsid has to come
    // before the open, which leaves out O_NOCTTY for the same reason.
    setsid();
    consoleFd = ::open(terminalName, O_RDWR);  // becomes the controlling terminal
    if (consoleFd < 0) _exit(126);
  }
  int input = ::open("/dev/null", O_RDONLY);
  // Descriptors made by dup2 do not carry close-on-exec, so the three standard streams outlive
  // execv while the runner's own descriptors close there.
  dup2(input, STDIN_FILENO);
  dup2(consoleFd, STDOUT_FILENO);
  dup2(run.ErrorToConsole ? consoleFd : errorFd, STDERR_FILENO);
  if (chdir(folder.c_str()) != 0) _exit(126);
  // Limits are set before the user changes, while root may still raise a hard limit.
  for (const ResourceLimit& limit : run.Limits) {
    rlimit value{limit.Value, limit.Value};
    if (setrlimit(limit.Resource, &value) != 0) _exit(126);
  }
  // An ignored signal stays ignored across exec, so both are put back to their default.
  signal(SIGINT, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  // A mask blocked in the test process would be inherited across exec and
  // keep a signal the test sends from ever arriving.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Groups, then group id, then user id: once setuid has given up root, the other two would be
  // refused. Without RunAsGid the user id serves as the group id too.
  if (run.RunAsUid >= 0 && geteuid() == 0) {
    setgroups(0, nullptr);
    if (setgid(static_cast<gid_t>(run.RunAsGid >= 0 ? run.RunAsGid : run.RunAsUid)) != 0) _exit(126);
    if (setuid(static_cast<uid_t>(run.RunAsUid)) != 0) _exit(126);
  }
  std::vector<char*> argv;
  // The program's own name is passed even when the probe is executed, since the probe chooses what
  // to run by it.
  std::string name = fs::path(program).filename().string();
  argv.push_back(name.data());
  std::vector<std::string> words;
  // The probe runs the program it is named as, with the faults planned.
  if (!callLog.empty()) words = {"--faults=" + run.Faults, "--log=" + callLog};
  words.insert(words.end(), run.Args.begin(), run.Args.end());
  // argv points into these strings, so words must be complete before the first pointer is taken;
  // growing it later could move them.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(callLog.empty() ? program.c_str() : MARVEK_FAULT_PROBE_BINARY, argv.data());
  _exit(127);
}

// The output kinds marvek writes, told by the name as marvek tells them.
bool IsOutputName(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder: "a.res/out" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  // Three characters decide, in either case, so "out.resx" counts as well as "OUT.RES".
  std::string extension = path.substr(dot + 1, 3);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == "RES" || extension == "STR";
}

// Every resource or stream file a completed run of marvek wrote must open
// in the reading library: no program's reader may refuse what marvek made.
// In a shared folder other runs' files stand beside it, so only the output
// the arguments name counts there.
void CheckOutputsOpen(const CliCase& run, const CliResult& result) {
  if (result.ExitCode != 0 || result.TimedOut) return;
  for (const auto& [path, bytes] : result.FilesAfter) {
    if (!IsOutputName(path) || path.back() == '@' || path.back() == '/' ||
        path.find("-journal") != std::string::npos) {
      continue;
    }
    if (!run.InFolder.empty() && (run.Args.size() < 2 || run.Args[1] != path)) continue;
    auto before = run.Files.find(path);
    // A file the test supplied and the run left unchanged is not marvek's work and may be damaged
    // on purpose.
    if (before != run.Files.end() && before->second == bytes) continue;
    marvek_file* file = nullptr;
    marvek_error error{};
    marvek_code code = marvek_open_memory(bytes.data(), bytes.size(), &file, &error);
    EXPECT_EQ(code, MARVEK_OK) << "the reading library refuses " << path
                               << " that marvek wrote: " << error.message;
    marvek_close(file);
  }
}

// The call log of each run under way, by its child, for WaitForFileCall.
std::mutex callLogsGuard;
std::map<pid_t, std::string> callLogs;

// A line of the probe's call log without the call's number before it.
std::string CallOfLogLine(const std::string& line) {
  std::size_t tab = line.find('\t');
  return tab == std::string::npos ? line : line.substr(tab + 1);
}

// Just one of the two fields is set: a child killed by SIGKILL keeps ExitCode -1 and gets
// TermSignal 9.
void RecordStatus(int status, CliResult& result) {
  if (WIFEXITED(status)) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.TermSignal = WTERMSIG(status);
}

}  // namespace

std::string MarvekPath() { return MARVEK_BINARY; }

bool WaitForFileCall(pid_t child, const std::string& start, const std::string& contains, int seconds) {
  std::string log;
  {
    std::lock_guard<std::mutex> hold(callLogsGuard);
    auto found = callLogs.find(child);
    if (found == callLogs.end()) return false;
    log = found->second;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Ended (the runner reaps it): its stat is gone or says Z. Looked at
    // before the log, so that its last calls are read all the same.
    std::string stat = ReadWholeFile("/proc/" + std::to_string(child) + "/stat");
    std::size_t state = stat.rfind(") ");
    bool ended = state == std::string::npos || state + 2 >= stat.size() || stat[state + 2] == 'Z';
    std::string calls = ReadWholeFile(log);
    for (std::size_t from = 0; from < calls.size();) {
      std::size_t end = calls.find('\n', from);
      if (end == std::string::npos) break;  // a line still being written
      std::string line = CallOfLogLine(calls.substr(from, end - from));
      if (line.rfind(start, 0) == 0 && line.find(contains) != std::string::npos) return true;
      from = end + 1;
    }
    if (ended) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

CallsStarting CallsStartingWith(const std::vector<std::string>& calls, const std::string& start) {
  CallsStarting found;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind(start, 0) != 0) continue;
    ++found.Count;
    found.Last = i;
  }
  return found;
}

CliResult RunCli(const CliCase& run) {
  CliResult result;
  ScratchFolder scratch;
  fs::path root = scratch.Path();
  bool ownFolder = run.InFolder.empty();
  fs::path folder = ownFolder ? root / "work" : fs::path(run.InFolder);
  if (ownFolder) fs::create_directories(folder);
  result.Folder = folder.string();
  if (ownFolder) {
    for (const auto& [path, bytes] : run.Files) WriteWholeFile(folder, path, bytes);
    if (run.Prepare) run.Prepare(folder.string());
  }
  if (run.RunAsUid >= 0 && ownFolder) {
    chmod(root.c_str(), 0755);
    chmod(folder.c_str(), 0777);
  }

  std::string program = run.Program.empty() ? MarvekPath() : run.Program;
  fs::path consolePath = root / "console";
  fs::path errorPath = root / "errors";
  int errorFd = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int consoleFd = -1;
  int master = -1;
  std::string terminalName;
  if (run.Console == ConsoleKind::Terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    terminalName = ptsname(master);
    int slave = ::open(terminalName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    ::close(slave);
  } else if (run.Console == ConsoleKind::Pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return result;
    master = ends[0];
    consoleFd = ends[1];
  } else {
    consoleFd = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }

  std::string callLog;
  if (!run.Faults.empty() || run.RecordCalls) {
    callLog = (root / "calls").string();
    WriteWholeFile(callLog, "");
    if (run.RunAsUid >= 0) chmod(callLog.c_str(), 0666);
  }
  pid_t child = fork();
  if (child == 0) {
    ExecChild(run, program, folder.string(), consoleFd, errorFd,
              run.Console == ConsoleKind::Terminal ? terminalName.c_str() : nullptr, callLog);
  }
  if (consoleFd >= 0) ::close(consoleFd);
  ::close(errorFd);
  if (!callLog.empty()) {
    std::lock_guard<std::mutex> hold(callLogsGuard);
    callLogs[child] = callLog;
  }

  std::thread whileRunning;
  if (run.WhileRunning) whileRunning = std::thread([&] { run.WhileRunning(child); });

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run.TimeoutSeconds);
  bool exited = false;
  int status = 0;
  bool masterOpen = master >= 0;
  // The child is seen to end but reaped only once WhileRunning is done
  // with it: until then its number stays its own, so a signal the watcher
  // sends late meets the ended child and never a process that took the
  // number over (on a busy machine numbers come round within seconds).
  auto ended = [child](int flags) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT | flags) == 0 &&
           info.si_pid == child;
  };
  while (!exited || masterOpen) {
    if (!exited && ended(WNOHANG)) exited = true;
    if (std::chrono::steady_clock::now() > deadline && !exited) {
      kill(child, SIGKILL);
      result.TimedOut = true;
      ended(0);
      exited = true;
    }
    if (masterOpen && run.Console == ConsoleKind::Pipe && run.PipeReadLimit >= 0 &&
        result.Console.size() >= static_cast<std::size_t>(run.PipeReadLimit)) {
      ::close(master);  // the reader has all it wanted and goes away
      master = -1;
      masterOpen = false;
    }
    if (masterOpen) {
      pollfd wait{master, POLLIN, 0};
      int ready = poll(&wait, 1, 20);
      if (ready > 0) {
        char buffer[4096];
        std::size_t want = sizeof buffer;
        if (run.Console == ConsoleKind::Pipe && run.PipeReadLimit >= 0) {
          want = std::min(want, static_cast<std::size_t>(run.PipeReadLimit) - result.Console.size());
        }
        ssize_t got = ::read(master, buffer, want);
        if (got > 0) {
          result.Console.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
          continue;
        } else if (exited || (got == 0 && run.Console == ConsoleKind::Pipe)) {
          masterOpen = false;  // EIO once the last holder of the terminal is gone
        }
      } else if (exited && ready == 0) {
        masterOpen = false;
      }
    } else if (!exited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (whileRunning.joinable()) whileRunning.join();
  waitpid(child, &status, 0);
  {
    std::lock_guard<std::mutex> hold(callLogsGuard);
    callLogs.erase(child);
  }
  if (master >= 0) ::close(master);
  RecordStatus(status, result);

  if (run.Console == ConsoleKind::File) result.Console = ReadWholeFile(consolePath);
  result.ErrorOutput = ReadWholeFile(errorPath);
  ListFiles(folder, result.FilesAfter);
  if (!callLog.empty()) {
    std::string calls = ReadWholeFile(callLog);
    std::map<long, std::string> numbered;
    for (std::size_t from = 0; from < calls.size();) {
      std::size_t end = calls.find('\n', from);
      if (end == std::string::npos) end = calls.size();
      std::string line = calls.substr(from, end - from);
      numbered[std::strtol(line.c_str(), nullptr, 10)] = CallOfLogLine(line);
      from = end + 1;
    }
    for (auto& [number, call] : numbered) result.FileCalls.push_back(std::move(call));
  }
  if (program == MarvekPath()) CheckOutputsOpen(run, result);
  return result;
}

bool WaitUntilInSystemCall(pid_t child, std::initializer_list<long> calls, int seconds) {
  std::string record = "/proc/" + std::to_string(child) + "/syscall";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Ended: a child not reaped yet shows as a zombie, with no call.
    std::string stat = ReadWholeFile("/proc/" + std::to_string(child) + "/stat");
    std::size_t close = stat.rfind(") ");
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
      return false;
    int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32] = {};
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // "running", or the number of the call it sleeps in and its arguments.
    if (got > 0 && text[0] >= '0' && text[0] <= '9') {
      long number = std::strtol(text, nullptr, 10);
      for (long call : calls) {
        if (number == call) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace marvek::testing
