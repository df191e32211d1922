// SPDX-License-Identifier: MIT
// A pseudo-terminal that stands in for a text file whose reading fails part
// way: the bytes given are there to be read, and once the reader has taken
// them all the other side hangs up, so the next read fails with EIO.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    ::tcgetattr(slave_, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave_, TCSANOW, &mode);
    ssize_t written = ::write(master_, data.data(), data.size());
    (void)written;
  }
  ~HangingTerminal() {
    if (hangup_.joinable()) hangup_.join();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  const std::string& Path() const { return path_; }
  // In a forked child (a death test) that reads it: lets go of the child's
  // copy of the other side, which would otherwise keep it from hanging up.
  void LetGoInChild() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  bool Ready() const { return master_ >= 0 && slave_ >= 0; }
  // Hangs up once the reader has taken every byte written.
  void HangUpWhenDrained() {
    hangup_ = std::thread([this] {
      for (int i = 0; i < 500; ++i) {
        int waiting = 0;
        ::ioctl(slave_, FIONREAD, &waiting);
        if (waiting == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::close(master_);
      master_ = -1;
    });
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread hangup_;
};

}  // namespace marvek::testing
