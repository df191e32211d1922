// SPDX-License-Identifier: MIT
// print_item_cpp: the C++ form of examples/c/print_item.c. Prints one item
// of a resource file (or a stream file's object), each line followed by
// CR LF, as marvek-dump text does; with --keys, the keys in index order.
//
//   print_item_cpp FILE [KEY] | print_item_cpp --keys FILE
#include <cstdio>
#include <iostream>
#include <marvek/marvek.hpp>
#include <string>

namespace {

int Fail(const std::string& path, const marvek::Error& error) {
  std::cerr << "print_item_cpp: " << path << ": " << error.message << " (" << marvek_code_name(error.code)
            << " at offset " << error.offset << ")\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool keys = argc == 3 && std::string(argv[1]) == "--keys";
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: print_item_cpp FILE [KEY] | print_item_cpp --keys FILE\n";
    return 2;
  }
  std::string path = keys ? argv[2] : argv[1];
  auto file = marvek::File::Open(path);
  if (!file) return Fail(path, file.error());
  if (keys) {
    for (std::string_view key : file->EachKey()) std::cout << key << '\n';
    return 0;
  }
  auto list = file->IsResourceFile() ? file->LoadList(argc == 3 ? argv[2] : "Txt") : file->LoadStreamList();
  if (!list) return Fail(path, list.error());
  for (std::string_view line : list->EachLine()) std::cout << line << "\r\n";
  std::cout.flush();
  return std::cout ? 0 : 1;
}
