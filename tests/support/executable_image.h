// SPDX-License-Identifier: MIT
// Executable images that resource parts are stored behind: the old-style
// header's fields that the walk to the end of an image reads, and nothing
// else.
#pragma once

#include <string>

namespace marvek::testing {

// An image of size bytes: "MZ", the page fields of that size (bytes on the
// last page, pages), the relocation table offset at 0x18 and the offset of
// a new-style header at 0x3C; every other byte from fill, repeated.
std::string ExecutableImage(int size, int relocationOffset, int newHeader = 0,
                            const std::string& fill = std::string(1, '\0'));
// A DOS image of size bytes, its relocation table below 64.
std::string DosImage(int size);
// An image of 0x100 bytes whose new-style header "NE" stands at 0x80; its
// page fields are zero.
std::string NewImage();

}  // namespace marvek::testing
