// SPDX-License-Identifier: MIT
// Writers of the tools' text: text collected in a buffer and passed on
// when it is full and when flushed. FdWriter passes it to a file descriptor (the
// listing to standard output, messages to standard error); FixedText keeps
// it, cut at its size, for a message built before it is known where it
// goes. The formatting helpers are shared by both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marvek {

class TextWriter {
 public:
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  virtual ~TextWriter() = default;

  void Put(std::string_view text);
  void PutChar(char c) { Put(std::string_view(&c, 1)); }
  void PutDecimal(long long value);
  // Bytes in double quotes: printable ASCII as it is, the quote and the
  // backslash behind a backslash, every other byte as \xHH.
  void PutQuoted(std::string_view bytes);
  // A name as a reader sees it, in double quotes: valid UTF-8 as it is,
  // the quote and the backslash behind a backslash, and what a terminal
  // cannot show (control bytes, C1 controls, invalid UTF-8) as \xHH.
  void PutShown(std::string_view bytes);
  // Passes on what is buffered; false once passing on has failed.
  bool Flush();

 protected:
  TextWriter(char* storage, std::size_t capacity) : storage_(storage), capacity_(capacity) {}
  // Passes on count bytes; false when they could not be.
  virtual bool Drain(const char* bytes, std::size_t count) = 0;
  std::string_view Held() const { return {storage_, used_}; }

 private:
  char* storage_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

class FdWriter : public TextWriter {
 public:
  explicit FdWriter(int fd) : TextWriter(buffer_, sizeof buffer_), fd_(fd) {}
  // Collecting in the caller's storage, which outlives the writer: a file
  // written whole goes out in a few large writes.
  FdWriter(int fd, char* storage, std::size_t capacity) : TextWriter(storage, capacity), fd_(fd) {}
  // The errno of the write that failed, 0 while none has.
  int Error() const { return error_; }

 protected:
  bool Drain(const char* bytes, std::size_t count) override;

 private:
  int fd_;
  int error_ = 0;
  char buffer_[4096] = {};
};

// Keeps all it is given on the heap, to be passed on later in one piece:
// the listing of a file, written out only once the file is no longer
// locked, so a reader that does not take it holds up no store.
class HeldText : public TextWriter {
 public:
  HeldText() : TextWriter(buffer_, sizeof buffer_) {}
  ~HeldText() override;
  // Puts everything held to out, in order.
  void PassOn(TextWriter& out);
  // Everything held so far.
  std::string_view View();

 protected:
  bool Drain(const char* bytes, std::size_t count) override;

 private:
  char* held_ = nullptr;
  std::size_t heldBytes_ = 0;
  std::size_t heldCapacity_ = 0;
  char buffer_[4096] = {};
};

class FixedText : public TextWriter {
 public:
  FixedText() : TextWriter(buffer_, sizeof buffer_) {}
  std::string_view View() const { return Held(); }

 protected:
  // Keeps what it holds: text past its size is dropped.
  bool Drain(const char*, std::size_t) override { return false; }

 private:
  char buffer_[320] = {};
};

}  // namespace marvek
