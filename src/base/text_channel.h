// SPDX-License-Identifier: MIT
// Text channels: the console channels on standard input and output, and the
// text input channel through which a text file is read.
//
// The console output channel passes text on at once when standard output is
// a terminal or another character device, and otherwise collects up to 128
// bytes, writing them out when the buffer is full and when the run ends.
// Diagnostics bypass it (WriteDirect). Console text never reports failure:
// a write to the console that fails is dropped.
//
// All text channels share one pending input/output error. A failure to open
// or read a text file records it; while it is set, reading ends and console
// text is not written. The ending of a run clears it before each exit step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace marvek {

constexpr std::size_t kTextChannelBufferSize = 128;

// Opens the console channels, installs the interrupt and fault handlers and
// registers the runtime's exit step, which flushes and closes the console
// channels and gives the handlers back.
void StartRuntime();

// Console output through the channel.
void WriteConsole(std::string_view text);
// One diagnostic or message straight to standard output, in one write.
void WriteDirect(std::string_view text);

int PendingIoError();
void SetPendingIoError(int error);
void ClearPendingIoError();

// Reads a file through a block buffer, one read call per block, handing
// out a block's bytes to be taken in parts: a 128-byte block of its own, or a
// block the caller gives, of any size. The bytes handed out, the end of
// input and the failure do not depend on the block's size, only the number
// of reads does.
class TextInput {
 public:
  TextInput() = default;
  // block: the caller's, outliving the input.
  explicit TextInput(std::span<std::uint8_t> block) : block_(block) {}
  TextInput(const TextInput&) = delete;
  TextInput& operator=(const TextInput&) = delete;
  ~TextInput();

  // Opens the file for reading only; a failure records the pending error.
  bool Open(const char* path);
  // Reads from fd, a file opened for reading elsewhere; the input closes it.
  void Adopt(int fd);
  // Hands out bytes, a file's read elsewhere (the caller's, outliving the
  // input), as if read from it: then the input ends, or, when readError is
  // not 0, the read after them fails with it.
  void Hold(std::span<std::uint8_t> bytes, int readError);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  // The open file is a regular file of size bytes (its status just taken):
  // a read that comes back short with exactly that many bytes read ends the
  // input without another read. A file that grows after that read reads as
  // one that grew just after the read that would have found its end.
  void EndAtRegularFileSize(std::uint64_t size) {
    regularSize_ = size;
    sizeKnown_ = true;
  }

  // The bytes of the current block not yet taken, reading the next block
  // first when none is left. Empty at the end of input: no byte left, a
  // read failure, or while the pending error is set.
  std::span<const std::uint8_t> Block() {
    if (next_ < used_ && PendingIoError() == 0) return {block_.data() + next_, used_ - next_};
    return NextBlock();
  }
  // Takes the first count bytes of Block() (count <= its size).
  void Take(std::size_t count) { next_ += count; }
  // True once a read of the file has failed.
  bool ReadFailed() const { return failed_; }

 private:
  bool Fill();
  std::span<const std::uint8_t> NextBlock();

  int fd_ = -1;
  std::uint8_t ownBlock_[kTextChannelBufferSize] = {};
  std::span<std::uint8_t> block_{ownBlock_};
  std::size_t used_ = 0;
  std::size_t next_ = 0;
  bool exhausted_ = false;
  bool failed_ = false;
  bool sizeKnown_ = false;
  int heldError_ = 0;
  std::uint64_t regularSize_ = 0;
  std::uint64_t bytesRead_ = 0;
};

}  // namespace marvek
