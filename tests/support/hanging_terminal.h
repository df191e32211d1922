// SPDX-License-Identifier: MIT
// A pseudo-terminal that stands in for a text file whose reading fails part
// way: the bytes given are there to be read, and once the reader has taken
// them all the other side hangs up, so the next read fails with EIO.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace marvek::testing {

class HangingTerminal {
 public:
  explicit HangingTerminal(const std::string& data) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // A program started from here must not hold the other side open.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::grantpt(master_);
    ::unlockpt(master_);
    path_ = ::ptsname(master_);
    masterFd_ = master_;
    ::ioctl(master_, TIOCGPTN, &number_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    ::tcgetattr(slave_, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave_, TCSANOW, &mode);
    ssize_t written = ::write(master_, data.data(), data.size());
    // The bytes reach the reader's side a moment after the write, by the
    // kernel's own worker: until they are all there, "nothing waiting"
    // would pass for a reader that has taken them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (written > 0 && Waiting() < written && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HangingTerminal() {
    if (hangup_.joinable()) hangup_.join();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  const std::string& Path() const { return path_; }
  // In a forked child (a death test) that reads it: lets go of the child's
  // copy of the other side, which would otherwise keep it from hanging up.
  // The descriptor is told by its terminal's number, not by master_: the
  // hang-up may close the parent's copy while the fork is under way, after
  // the child got the descriptor but before it got master_'s -1.
  void LetGoInChild() {
    unsigned number = 0;
    if (::ioctl(masterFd_, TIOCGPTN, &number) == 0 && number == number_) ::close(masterFd_);
    master_ = -1;
  }
  bool Ready() const { return master_ >= 0 && slave_ >= 0; }
  // Hangs up once the reader has taken every byte written: its next read
  // fails. A reader that is slow to start (a busy machine) is waited for.
  void HangUpWhenDrained() {
    hangup_ = std::thread([this] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
      while ((Waiting() > 0 || !ReaderWaitsInARead()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::close(master_);
      master_ = -1;
    });
  }

 private:
  // Whether a child of this process (the reader) sleeps in a read of the
  // terminal: only then may the other side go, which makes the name vanish
  // and the next read fail (a reader may open the name more than once).
  bool ReaderWaitsInARead() const {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      std::ifstream children(task.path() / "children");
      long child = 0;
      while (children >> child) {
        std::string proc = "/proc/" + std::to_string(child);
        std::ifstream call(proc + "/syscall");
        long number = -1;
        std::string first;
        if (!(call >> number >> first) || number != SYS_read) continue;
        long fd = std::strtol(first.c_str(), nullptr, 16);
        if (std::filesystem::read_symlink(proc + "/fd/" + std::to_string(fd), error) == path_) return true;
      }
    }
    return false;
  }

  // The bytes on the reader's side not read yet.
  int Waiting() const {
    int waiting = 0;
    ::ioctl(slave_, FIONREAD, &waiting);
    return waiting;
  }

  int master_ = -1;
  int masterFd_ = -1;      // master_ as opened, for the child
  unsigned number_ = ~0u;  // the terminal's number (/dev/pts/N)
  int slave_ = -1;
  std::string path_;
  std::thread hangup_;
};

}  // namespace marvek::testing
