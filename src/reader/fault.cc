#include "reader/fault.h"

#include <cstdarg>
#include <cstdio>

namespace marvek::reader {

marvek_code Fail(marvek_error* err, marvek_code code, std::int64_t offset, const char* message, ...) {
  if (err == nullptr) return code;
  err->code = code;
  err->offset = offset;
  va_list arguments;
  va_start(arguments, message);
  std::vsnprintf(err->message, sizeof err->message, message, arguments);
  va_end(arguments);
  return code;
}

marvek_code Succeed(marvek_error* err) {
  if (err != nullptr) {
    err->code = MARVEK_OK;
    err->offset = -1;
    err->message[0] = '\0';
  }
  return MARVEK_OK;
}

}  // namespace marvek::reader
