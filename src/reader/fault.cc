// SPDX-License-Identifier: MIT
#include "reader/fault.h"

#include <cstdarg>
#include <cstdio>

namespace marvek::reader {
namespace {

// The caller must have ruled out a null err and started arguments; vsnprintf uses the list up, so
// it can't be read again before va_end.
void Fill(marvek_error& err, marvek_code code, int error, std::int64_t offset, const char* message,
          va_list arguments) {
  err.code = code;
  err.system_error = error;
  err.offset = offset;
  // A message that doesn't fit is cut to kMessageCapacity - 1 bytes and still ends in a null byte.
  std::vsnprintf(err.message, kMessageCapacity, message, arguments);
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
    err->system_error = 0;
    err->offset = -1;
    err->message[0] = '\0';
  }
  return MARVEK_OK;
}

marvek_code FailRefusal(marvek_error* err, marvek_code code, const formats::RefusalFacts& facts,
                        const char* prefix) {
  char words[kMessageCapacity];
  formats::DescribeRefusal(facts, words, sizeof words);
  // The words go in as arguments of "%s%s", never as the format itself, so a percent sign in them
  // is printed as it stands.
  return Fail(err, code, facts.At, "%s%s", prefix, words);
}

}  // namespace marvek::reader
