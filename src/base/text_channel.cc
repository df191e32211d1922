// SPDX-License-Identifier: MIT
#include "base/text_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/interrupts.h"
#include "base/os_calls.h"
#include "base/run_end.h"

namespace marvek {
namespace {

// Buffers console text and feeds file bytes to readers block by block, with one error variable
// joining both sides: a failed read sets it, and until it is cleared WriteConsole drops text and
// TextInput hands out nothing. WriteConsole has no effect before StartRuntime, whose exit step
// flushes what is left. On the input side Open, Adopt or Hold sets the source, and Fill replaces
// the block only once its bytes are taken.
int pendingIoError = 0;

struct ConsoleOutput {
  bool open = false;
  bool passThrough = true;
  char buffer[kTextChannelBufferSize] = {};
  std::size_t used = 0;
};
ConsoleOutput console;
bool consoleInputOpen = false;
ExitStep previousExitStep = nullptr;

void WriteAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t written = OsWrite(fd, bytes, count);
    if (written <= 0) return;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
}

void FlushConsole() {
  if (console.used == 0) return;
  WriteAll(STDOUT_FILENO, console.buffer, console.used);
  // Emptied even after a failed write: a buffer left full would give WriteConsole no room and keep
  // its loop from ending.
  console.used = 0;
}

bool IsCharacterDevice(int fd) {
  struct stat info {};
  if (OsFstat(fd, &info) != 0) return false;
  return S_ISCHR(info.st_mode);
}

void RuntimeExitStep() {
  FlushConsole();
  console.open = false;
  consoleInputOpen = false;
  RestoreInterruptHandlers();
  // FinishRun empties the slot before it runs a step, so this puts the older step back for its
  // loop to find next.
  RegisterExitStep(previousExitStep);
}

}  // namespace

void StartRuntime() {
  consoleInputOpen = true;
  console.open = true;
  console.passThrough = IsCharacterDevice(STDOUT_FILENO);
  console.used = 0;
  InstallInterruptHandlers();
  previousExitStep = RegisterExitStep(RuntimeExitStep);
}

void WriteConsole(std::string_view text) {
  if (pendingIoError != 0) return;
  if (!console.open) return;
  if (console.passThrough) {
    WriteAll(STDOUT_FILENO, text.data(), text.size());
    return;
  }
  // With 100 bytes held, 300 more go in as 28, 128 and 128, each filling and flushing the buffer,
  // and 16 stay behind.
  while (!text.empty()) {
    std::size_t room = kTextChannelBufferSize - console.used;
    std::size_t take = text.size() < room ? text.size() : room;
    std::memcpy(console.buffer + console.used, text.data(), take);
    console.used += take;
    text.remove_prefix(take);
    if (console.used == kTextChannelBufferSize) FlushConsole();
  }
}

void WriteDirect(std::string_view text) {
  ssize_t ignored = OsWrite(STDOUT_FILENO, text.data(), text.size());
  (void)ignored;
}

int PendingIoError() { return pendingIoError; }
void SetPendingIoError(int error) { pendingIoError = error; }
void ClearPendingIoError() { pendingIoError = 0; }

TextInput::~TextInput() { Close(); }

bool TextInput::Open(const char* path) {
  Adopt(OsOpen(path, O_RDONLY));
  if (fd_ < 0) {
    SetPendingIoError(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

void TextInput::Adopt(int fd) {
  Close();
  fd_ = fd;
  used_ = next_ = 0;
  exhausted_ = false;
  failed_ = false;
  sizeKnown_ = false;
  heldError_ = 0;
  bytesRead_ = 0;
}

void TextInput::Hold(std::span<std::uint8_t> bytes, int readError) {
  Adopt(-1);
  block_ = bytes;
  used_ = bytes.size();
  bytesRead_ = used_;
  exhausted_ = readError == 0;
  heldError_ = readError;
}

void TextInput::Close() {
  if (fd_ >= 0) OsClose(fd_);
  fd_ = -1;
}

bool TextInput::Fill() {
  // Comes before the descriptor test, since held bytes have fd_ -1 and would otherwise end without
  // their error.
  if (heldError_ != 0 && pendingIoError == 0) {
    failed_ = true;
    exhausted_ = true;
    SetPendingIoError(heldError_);
    heldError_ = 0;
    return false;
  }
  if (exhausted_ || fd_ < 0 || pendingIoError != 0) return false;
  ssize_t got = OsRead(fd_, block_.data(), block_.size());
  if (got < 0) {
    failed_ = true;
    SetPendingIoError(errno != 0 ? errno : EIO);
  }
  if (got <= 0) {
    exhausted_ = true;
    return false;
  }
  used_ = static_cast<std::size_t>(got);
  next_ = 0;
  bytesRead_ += used_;
  // For a 300-byte file and 128-byte blocks, the third read gives 44 and ends the input; at 256
  // bytes the last read is full, so one more finds the end.
  if (sizeKnown_ && used_ < block_.size() && bytesRead_ == regularSize_) exhausted_ = true;
  return true;
}

// Block() once the buffered bytes are taken (or the pending error is set).
std::span<const std::uint8_t> TextInput::NextBlock() {
  if (pendingIoError != 0) return {};
  if (next_ == used_ && !Fill()) return {};
  return {block_.data() + next_, used_ - next_};
}

}  // namespace marvek
