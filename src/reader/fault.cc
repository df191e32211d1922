// SPDX-License-Identifier: MIT
#include "reader/fault.h"

#include <cstdarg>
#include <cstdio>

namespace marvek::reader {
namespace {

// Writes the outcome of a call into the caller's marvek_error: code, offset, formatted text and,
// behind the text, an errno. Fail and FailIo both go through Fill, passing 0 or the real errno,
// and return their code even when err is null. KeepErrno and KeptErrno must agree on the byte
// order, lowest first: 258 is stored as 2, 1, 0, 0.
void KeepErrno(marvek_error& err, int error) {
  auto raw = static_cast<std::uint32_t>(error);
  for (std::size_t i = 0; i < kErrnoBytes; ++i) {
    err.message[kMessageCapacity + i] = static_cast<char>((raw >> (8 * i)) & 0xFF);
  }
}

void Fill(marvek_error& err, marvek_code code, int error, std::int64_t offset, const char* message,
          va_list arguments) {
  err.code = code;
  err.offset = offset;
  // The limit counts the terminator, so a long text is cut before the errno bytes and cannot run
  // into them.
  std::vsnprintf(err.message, kMessageCapacity, message, arguments);
  KeepErrno(err, error);
}

}  // namespace

marvek_code Fail(marvek_error* err, marvek_code code, std::int64_t offset, const char* message, ...) {
  if (err == nullptr) return code;
  va_list arguments;
  va_start(arguments, message);
  Fill(*err, code, 0, offset, message, arguments);
  va_end(arguments);
  return code;
}

marvek_code FailIo(marvek_error* err, int error, std::int64_t offset, const char* message, ...) {
  if (err == nullptr) return MARVEK_E_IO;
  va_list arguments;
  va_start(arguments, message);
  Fill(*err, MARVEK_E_IO, error, offset, message, arguments);
  va_end(arguments);
  return MARVEK_E_IO;
}

marvek_code Succeed(marvek_error* err) {
  if (err != nullptr) {
    err->code = MARVEK_OK;
    err->offset = -1;
    err->message[0] = '\0';
    // Without this a reused struct would carry the errno of an earlier failure.
    KeepErrno(*err, 0);
  }
  return MARVEK_OK;
}

int KeptErrno(const marvek_error& err) {
  std::uint32_t raw = 0;
  for (std::size_t i = kErrnoBytes; i-- > 0;) {
    // The cast keeps a byte above 127 from being sign-extended over the bits gathered so far where
    // char is signed.
    raw = raw << 8 | static_cast<std::uint8_t>(err.message[kMessageCapacity + i]);
  }
  return static_cast<int>(raw);
}

}  // namespace marvek::reader
