// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/run_end.h"
#include "support/process_state.h"
#include "support/registered_types.h"
#include "support/scratch_folder.h"

namespace marvek::fuzzing {

std::jmp_buf endingTarget;

namespace {

// True from ArmEnding until DisarmEnding or the first jump, so endingTarget is jumped to at most
// once per arming.
bool armed = false;
int lastEnding = 0;
// The streams of OwnedStream objects whose scope has not ended.
std::vector<Stream*> ownedStreams;

// Cleared before the jump: an ending raised later, while JudgeEnding deletes streams, returns from
// here instead of jumping again.
void JumpBack() {
  if (!armed) return;
  armed = false;
  std::longjmp(endingTarget, 1);
}

}  // namespace

std::string TakeInput(const std::uint8_t* data, std::size_t size) {
  testing::EnsureTypesRegistered();
  return std::string(reinterpret_cast<const char*>(data), size);
}

OwnedStream::OwnedStream(Stream* stream) : stream_(stream) { ownedStreams.push_back(stream); }

// The guard is declared after the owner and so destroyed first, which takes the stream off the
// list before the owner deletes it; JudgeEnding then cannot delete it twice. A stream no longer
// listed is ignored.
OwnedStream::~OwnedStream() {
  for (std::size_t i = ownedStreams.size(); i-- > 0;) {
    if (ownedStreams[i] == stream_) {
      ownedStreams.erase(ownedStreams.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

// Must run before setjmp in the same input, since it wipes the ending, the stream list and
// lastEnding left by the previous one.
void ArmEnding() {
  internal::ForgetEnding();
  ownedStreams.clear();
  armed = true;
  lastEnding = 0;
  RegisterExitStep(JumpBack);
}

void DisarmEnding() {
  armed = false;
  RegisterExitStep(nullptr);
}

void JudgeEnding() {
  int code = EndingExitCode();
  // Stored before the verdict because CheckHeapBalanced skips its comparison when this is nonzero.
  lastEnding = code;
  if (code == 203 || code == 212 || code == 213 || code == 214) {
    // longjmp ran no destructors, so the streams still listed have no owner left to delete them.
    for (Stream* stream : ownedStreams) delete stream;
    ownedStreams.clear();
    return;
  }
  std::fprintf(stderr, "the run ended with exit code %d\n", code);
  std::abort();
}

std::string WriteScratchFile(const char* suffix, const std::string& bytes) {
  // One folder for the process, removed with the file when it exits.
  static const testing::ScratchFolder folder;
  if (!folder.Made()) Finding("cannot make the scratch folder");
  std::string path = folder / (std::string("input") + suffix);
  // The name depends on suffix alone, so a later call with the same suffix overwrites the file;
  // O_TRUNC keeps a shorter input from retaining the old tail.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Finding("cannot write the scratch file");
  std::size_t done = 0;
  // write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at byte 4
  // and asks for 6.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Finding("cannot write the scratch file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

int LastEnding() { return lastEnding; }

void CheckHeapBalanced(const HeapCounts& before) {
  if (lastEnding != 0) return;  // a run that ended leaves its objects behind
  HeapCounts after = CurrentHeapCounts();
  if (after.LiveBlocks != before.LiveBlocks || after.LiveBytes != before.LiveBytes) {
    Finding("heap blocks left behind");
  }
}

void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

}  // namespace marvek::fuzzing
