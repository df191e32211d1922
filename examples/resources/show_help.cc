// show_help: prints the Help text that the build compiled into app.res.
#include <iostream>
#include <marvek/marvek.hpp>

int main() {
  auto file = marvek::File::Open(APP_RES);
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
