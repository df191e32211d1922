// SPDX-License-Identifier: MIT
// A TextWriter that collects into a string through a deliberately small
// buffer, so that every test also passes text through many drains.
#pragma once

#include <string>

#include "tool_common/text_writer.h"

namespace marvek::testing {

class StringWriter : public TextWriter {
 public:
  StringWriter() : TextWriter(buffer_, sizeof buffer_) {}
  std::string Text() {
    Flush();
    return text_;
  }

 protected:
  bool Drain(const char* bytes, std::size_t count) override {
    text_.append(bytes, count);
    return true;
  }

 private:
  char buffer_[7] = {};
  std::string text_;
};

}  // namespace marvek::testing
