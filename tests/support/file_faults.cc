// SPDX-License-Identifier: MIT
#include "support/file_faults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace marvek::testing {
namespace {

// Turns a written fault plan into rules for the file-call seam, and turns the calls the seam
// reports into records and one-line texts that tests can search. AddFileFaults splits the plan
// into rules, reads each one's numbers and errno names, and registers them in turn. On the other
// side, FileCallRecorder puts itself in place as the seam's watcher at Start, collects calls until
// Stop, and then filters or describes them. The same errno table serves both directions, name to
// number for plans and number to name for descriptions.
struct NamedError {
  const char* Name;
  int Error;
};

constexpr NamedError kErrors[] = {
    {"EIO", EIO},         {"ENOSPC", ENOSPC},         {"EFBIG", EFBIG},
    {"EINVAL", EINVAL},   {"ENOLCK", ENOLCK},         {"ENOSYS", ENOSYS},
    {"ENOTSUP", ENOTSUP}, {"EACCES", EACCES},         {"EPERM", EPERM},
    {"ENOENT", ENOENT},   {"EROFS", EROFS},           {"EDQUOT", EDQUOT},
    {"EXDEV", EXDEV},     {"EBUSY", EBUSY},           {"EINTR", EINTR},
    {"EMFILE", EMFILE},   {"EEXIST", EEXIST},         {"ENAMETOOLONG", ENAMETOOLONG},
    {"ELOOP", ELOOP},     {"EAGAIN", EAGAIN},         {"EDEADLK", EDEADLK},
    {"EISDIR", EISDIR},   {"EOPNOTSUPP", EOPNOTSUPP},
};

bool Fail(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
  return false;
}

// Keeps empty parts: "a::b" gives three, and an empty text gives one empty part, so the result is
// never empty.
std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    std::size_t end = text.find(at, from);
    parts.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) return parts;
    from = end + 1;
  }
}

// Accepts "*" as 0 and otherwise a whole non-negative decimal number; value is left untouched on
// failure, so a caller's default survives.
bool ReadNumber(const std::string& text, long* value) {
  if (text == "*") {
    *value = 0;
    return true;
  }
  char* end = nullptr;
  long number = std::strtol(text.c_str(), &end, 10);
  // The empty text needs its own test, since strtol stops at its terminator and would look like a
  // full read of 0.
  if (text.empty() || *end != '\0' || number < 0) return false;
  *value = number;
  return true;
}

}  // namespace

int ErrorNamed(const std::string& name) {
  for (const NamedError& known : kErrors) {
    if (name == known.Name) return known.Error;
  }
  long number = 0;
  // A name not in the table may be a plain number; 0 means no error was recognised.
  return ReadNumber(name, &number) ? static_cast<int>(number) : 0;
}

const char* ErrorName(int error) {
  // The first match wins: on Linux ENOTSUP and EOPNOTSUPP share a value, which is therefore told
  // as ENOTSUP.
  for (const NamedError& known : kErrors) {
    if (error == known.Error) return known.Name;
  }
  return "E?";
}

// Rules are registered as they are read, so when a later one is rejected the earlier ones stay in
// force. An empty plan adds nothing and succeeds.
bool AddFileFaults(const std::string& plan, std::string* reason) {
  for (const std::string& text : Split(plan, ';')) {
    if (text.empty()) continue;
    std::size_t at = text.find('@');
    std::vector<std::string> fields = Split(text.substr(0, at), ':');
    if (fields.size() < 3 || fields.size() > 5) return Fail(reason, "not <action>:<call>:<nth>...: " + text);
    FileFault fault;
    if (fields[0] == "stop") {
      fault.Action = FaultAction::Stop;
    } else if (fields[0] == "interrupt") {
      fault.Action = FaultAction::Interrupt;
    } else if (fields[0] == "interrupt-during") {
      fault.Action = FaultAction::InterruptDuring;
    } else if (fields[0] != "fail") {
      return Fail(reason, "no action " + fields[0]);
    }
    if (!FileCallNamed(fields[1].c_str(), &fault.Call)) return Fail(reason, "no call named " + fields[1]);
    if (!ReadNumber(fields[2], &fault.Nth)) return Fail(reason, "not a count: " + fields[2]);
    std::size_t next = 3;
    // A number here is always the count: "fail:write:3:5" sets Count to 5, while in
    // "fail:write:3:EIO" the field fails as a number and is read as the errno. A numeric errno
    // therefore needs a count before it.
    if (fields.size() > next && ReadNumber(fields[next], &fault.Count)) ++next;
    if (fields.size() > next) {
      fault.Error = ErrorNamed(fields[next]);
      if (fault.Error == 0) return Fail(reason, "no errno named " + fields[next]);
      ++next;
    }
    if (next != fields.size()) return Fail(reason, "too many fields: " + text);
    std::string pathEnd = at == std::string::npos ? "" : text.substr(at + 1);
    fault.PathEnd = pathEnd.empty() ? nullptr : pathEnd.c_str();
    if (!AddFileFault(fault)) return Fail(reason, "more rules than the seam holds");
  }
  return true;
}

std::vector<long> CallsToStopAt(const std::vector<std::string>& calls, int spread) {
  std::vector<long> points;
  long count = static_cast<long>(calls.size());
  for (long number = 1; number <= count; ++number) {
    const std::string& call = calls[static_cast<std::size_t>(number - 1)];
    bool transfer =
        call.rfind("read ", 0) == 0 || call.rfind("write ", 0) == 0 || call.rfind("seek ", 0) == 0;
    // True where the scaled position steps to a new whole number: 10 calls with a spread of 3 give
    // calls 4, 7 and 10. Positions count all calls, so a point landing on a non-transfer adds
    // nothing.
    bool spreadPoint =
        spread > 0 && count > 0 && (number * spread) / count != ((number - 1) * spread) / count;
    if (!transfer || spreadPoint) points.push_back(number);
  }
  return points;
}

std::string DescribeCall(const RecordedCall& call) {
  std::string line = std::string(FileCallName(call.Call)) + " " + call.Path;
  if (!call.ToPath.empty()) line += " -> " + call.ToPath;
  // A descriptor's number says nothing of the run.
  bool opens = call.Call == FileCall::Open || call.Call == FileCall::Duplicate;
  line += " = " + (opens && call.Result >= 0 ? std::string("fd") : std::to_string(call.Result));
  if (call.Result < 0) line += std::string(" ") + ErrorName(call.Error);
  return line;
}

void FileCallRecorder::Start() {
  calls_.clear();
  WatchFileCalls(&FileCallRecorder::Watch, this);
  watching_ = true;
}

void FileCallRecorder::Stop() {
  if (watching_) WatchFileCalls(nullptr, nullptr);
  watching_ = false;
}

// Context is the recorder given in Start, which must stay at its address until Stop.
void FileCallRecorder::Watch(const FileCallEvent& event, void* context) {
  auto* self = static_cast<FileCallRecorder*>(context);
  RecordedCall call;
  call.Call = event.Call;
  call.Path = event.Path;
  call.ToPath = event.ToPath;
  // Keeps only the bytes actually written, which may be fewer than the size asked for.
  if (event.Call == FileCall::Write && event.Result > 0)
    call.Data.assign(static_cast<const char*>(event.Data), static_cast<std::size_t>(event.Result));
  call.Size = event.Size;
  call.Offset = event.Offset;
  call.Flags = event.Flags;
  call.Result = event.Result;
  call.Error = event.Error;
  call.Number = event.Number;
  // Calls may arrive out of order, so each is walked back from the end to its place by Number.
  auto at = self->calls_.end();
  while (at != self->calls_.begin() && (at - 1)->Number > call.Number) --at;
  self->calls_.insert(at, std::move(call));
}

std::vector<RecordedCall> FileCallRecorder::CallsOf(FileCall call, const std::string& pathEnd) const {
  std::vector<RecordedCall> found;
  for (const RecordedCall& recorded : calls_) {
    if (call != FileCall::Any && recorded.Call != call) continue;
    // The length test must come first, as the unsigned subtraction would wrap for a path shorter
    // than pathEnd.
    if (recorded.Path.size() < pathEnd.size() ||
        recorded.Path.compare(recorded.Path.size() - pathEnd.size(), pathEnd.size(), pathEnd) != 0)
      continue;
    found.push_back(recorded);
  }
  return found;
}

std::string FileCallRecorder::Describe() const {
  std::string text;
  for (const RecordedCall& call : calls_) text += DescribeCall(call) + "\n";
  return text;
}

}  // namespace marvek::testing
