// SPDX-License-Identifier: MIT
// The keys point into the File, which dies with the temporary Result.
#include <marvek/marvek.hpp>

std::size_t KeysOfATemporaryFile(const char* path) {
  auto keys = marvek::File::Open(path)->Keys();
  return keys.size();
}
