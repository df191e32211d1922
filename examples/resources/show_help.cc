// SPDX-License-Identifier: MIT
// show_help: prints the Help text that the build compiled into app.res;
// built with EMBEDDED, from the copy of the file inside the program.
#include <iostream>
#include <marvek/marvek.hpp>

#ifdef EMBEDDED
#include "app_res.h"
#endif

int main() {
#ifdef EMBEDDED
  auto file = marvek::File::FromMemory(app_res, app_res_size);
#else
  auto file = marvek::File::Open(APP_RES);
#endif
  if (!file) {
    std::cerr << file.error().message << '\n';
    return 1;
  }
  auto help = file->LoadList("Help");
  if (!help) {
    std::cerr << help.error().message << '\n';
    return 1;
  }
  for (std::string_view line : help->Lines()) std::cout << line << '\n';
  return 0;
}
