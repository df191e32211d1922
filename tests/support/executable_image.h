// SPDX-License-Identifier: MIT
// Executable images that resource parts are stored behind: the old-style
// header's fields that the walk to the end of an image reads, and nothing
// else; and minimal ELF and PE images, laid out as their loaders read them,
// which the walk passes to the end of the file.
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
// A 64-bit little-endian ELF program of size bytes (at least 120): its file
// header and one program header that loads the whole file; every byte
// behind them is 0xCC.
std::string ElfImage(int size = 0x200);
// A PE32+ program of 0x400 bytes: a DOS header whose 0x3C names the PE
// header at 0x80, the COFF header, an optional header of 0xF0 bytes and
// one section ".text" of 0x200 bytes at 0x200 (0xC3, a return, then 0).
std::string PeImage();

}  // namespace marvek::testing
