// SPDX-License-Identifier: MIT
// DecimalText: a signed integer in decimal, as every console text of the
// system shows numbers: no leading zeros, '-' before a negative value,
// made in place without the heap.
#pragma once

#include <cstddef>
#include <string_view>

namespace marvek {

class DecimalText {
 public:
  explicit DecimalText(long long value) {
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
      digits_[--at_] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits_[--at_] = '-';
  }

  // Into this object: valid while it lives.
  std::string_view View() const { return {digits_ + at_, sizeof digits_ - at_}; }

 private:
  char digits_[24] = {};  // 20 digits and the sign at the most
  std::size_t at_ = sizeof digits_;
};

}  // namespace marvek
