// SPDX-License-Identifier: MIT
#include "support/executable_image.h"

#include "support/byte_string.h"

namespace marvek::testing {

// size must be at least 0x3E to hold the last field, and fill must not be empty, since its length
// is the divisor.
std::string ExecutableImage(int size, int relocationOffset, int newHeader, const std::string& fill) {
  std::string image(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = fill[i % fill.size()];
  image.replace(0, 2, "MZ");
  // Pages are rounded up: 1000 bytes give 488 on the last of 2 pages, 1024 give 0 and 2.
  image.replace(2, 2, Le16(size % 512));
  image.replace(4, 2, Le16((size + 511) / 512));
  image.replace(0x18, 2, Le16(relocationOffset));
  image.replace(0x3C, 2, Le16(newHeader));
  return image;
}

std::string DosImage(int size) { return ExecutableImage(size, 0x1C); }

std::string NewImage() {
  std::string image = ExecutableImage(0x100, 0x40, 0x80);
  image.replace(2, 4, std::string(4, '\0'));
  image.replace(0x80, 2, "NE");
  return image;
}

std::string ElfImage(int size) {
  std::string image(static_cast<std::size_t>(size), '\xCC');
  // e_ident: class 64-bit, little-endian, version 1, System V.
  image.replace(0, 16, ByteString({0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  image.replace(16, 2, Le16(2));                        // e_type: an executable
  image.replace(18, 2, Le16(0x3E));                     // e_machine: x86-64
  image.replace(20, 4, Le32(1));                        // e_version
  image.replace(24, 8, Le32(0x400078) + Le32(0));       // e_entry
  image.replace(32, 8, Le32(64) + Le32(0));             // e_phoff
  image.replace(40, 8, Le32(0) + Le32(0));              // e_shoff: no sections
  image.replace(48, 4, Le32(0));                        // e_flags
  image.replace(52, 6, Le16(64) + Le16(56) + Le16(1));  // e_ehsize, e_phentsize, e_phnum
  image.replace(58, 6, Le16(64) + Le16(0) + Le16(0));   // e_shentsize, e_shnum, e_shstrndx
  image.replace(64, 8, Le32(1) + Le32(5));              // PT_LOAD, readable and executable
  image.replace(72, 8, Le32(0) + Le32(0));              // p_offset
  image.replace(80, 16, Le32(0x400000) + Le32(0) + Le32(0x400000) + Le32(0));  // p_vaddr, p_paddr
  image.replace(96, 16, Le32(size) + Le32(0) + Le32(size) + Le32(0));          // p_filesz, p_memsz
  image.replace(112, 8, Le32(0x1000) + Le32(0));                               // p_align
  return image;
}

std::string PeImage() {
  std::string image(0x400, '\0');
  image.replace(0, 2, "MZ");
  image.replace(2, 4, Le16(0x80) + Le16(1));  // the DOS stub's bytes: one page of 0x80
  image.replace(8, 2, Le16(4));               // header paragraphs
  image.replace(0x18, 2, Le16(0x40));         // a relocation offset of 64: a new-style header
  image.replace(0x3C, 4, Le32(0x80));
  // The stub: print nothing, exit (int 21h, AH=4Ch).
  image.replace(0x40, 5, ByteString({0xB8, 0x00, 0x4C, 0xCD, 0x21}));
  image.replace(0x80, 4, std::string("PE\0\0", 4));
  image.replace(0x84, 20, Le16(0x8664) + Le16(1) + Le32(0) + Le32(0) + Le32(0) + Le16(0xF0) + Le16(0x22));
  std::size_t optional = 0x98;
  image.replace(optional, 2, Le16(0x20B));                      // PE32+
  image.replace(optional + 4, 4, Le32(0x200));                  // SizeOfCode
  image.replace(optional + 16, 4, Le32(0x1000));                // AddressOfEntryPoint
  image.replace(optional + 20, 4, Le32(0x1000));                // BaseOfCode
  image.replace(optional + 24, 8, Le32(0x40000000) + Le32(1));  // ImageBase 0x140000000
  image.replace(optional + 32, 8, Le32(0x1000) + Le32(0x200));  // section and file alignment
  image.replace(optional + 40, 2, Le16(6));                     // operating system 6.0
  image.replace(optional + 48, 2, Le16(6));                     // subsystem 6.0
  image.replace(optional + 56, 8, Le32(0x2000) + Le32(0x200));  // SizeOfImage, SizeOfHeaders
  image.replace(optional + 68, 2, Le16(3));                     // a console program
  image.replace(optional + 72, 32,
                Le32(0x100000) + Le32(0) + Le32(0x1000) + Le32(0) + Le32(0x100000) + Le32(0) + Le32(0x1000) +
                    Le32(0));                  // stack and heap
  image.replace(optional + 108, 4, Le32(16));  // NumberOfRvaAndSizes, all empty
  std::size_t section = optional + 0xF0;
  image.replace(section, 8, std::string(".text\0\0\0", 8));
  image.replace(section + 8, 16, Le32(1) + Le32(0x1000) + Le32(0x200) + Le32(0x200));
  image.replace(section + 36, 4, Le32(0x60000020));  // code, readable, executable
  image[0x200] = '\xC3';
  return image;
}

}  // namespace marvek::testing
