// SPDX-License-Identifier: MIT
// Every system call on users' files is made through the seam (src/platform),
// so that tests can fail it: seam_calls_probe FOLDER SEAM reads every C++
// source under FOLDER, except those under FOLDER/SEAM, and tells each direct
// call of open, openat, pread, pwrite, read, write, fcntl, flock, rename,
// renameat, unlink, unlinkat (and their 64-bit and renameat2 twins),
// unqualified, global (::read) or std:: (std::rename), with its file and
// line. Comments and literals are skipped; a member call (stream.read) and a
// name qualified by a namespace of ours and a declaration are no system call. A write to the
// console's descriptors (STDOUT_FILENO, STDERR_FILENO) touches no user's
// file. Exit code 0 when it finds none, 1 when it finds one, 2 for wrong
// usage.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "blanked_source.h"

namespace {

using layering::Blanked;
using layering::IsNamePart;

const std::set<std::string> kFileCalls = {"open",   "openat",   "pread",    "pwrite",    "read",
                                          "write",  "fcntl",    "flock",    "rename",    "renameat",
                                          "unlink", "unlinkat", "pread64",  "pwrite64",  "renameat2",
                                          "creat",  "open64",   "openat64", "ftruncate", "fsync"};

// The qualifier written before the name that ends at at ("" for none).
std::string QualifierBefore(const std::string& text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && text[i - 1] == ' ') --i;
  if (i < 2 || text.compare(i - 2, 2, "::") != 0) return "";
  std::size_t end = i - 2;
  std::size_t begin = end;
  while (begin > 0 && IsNamePart(text[begin - 1])) --begin;
  return begin == end ? "::" : text.substr(begin, end - begin);
}

bool MemberCall(const std::string& text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && text[i - 1] == ' ') --i;
  return (i >= 1 && text[i - 1] == '.') || (i >= 2 && text.compare(i - 2, 2, "->") == 0);
}

// A declaration of a function of that name (its type stands before it),
// no call.
bool Declared(const std::string& text, std::size_t at) {
  std::size_t i = at;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\n')) --i;
  std::size_t end = i;
  while (i > 0 && IsNamePart(text[i - 1])) --i;
  if (i == end) return false;
  std::string word = text.substr(i, end - i);
  return word != "return" && word != "else" && word != "case" && word != "co_return";
}

bool ToTheConsole(const std::string& text, std::size_t parenthesis) {
  std::size_t i = parenthesis + 1;
  while (i < text.size() && text[i] == ' ') ++i;
  for (const char* console : {"STDIN_FILENO", "STDOUT_FILENO", "STDERR_FILENO"}) {
    if (text.compare(i, std::char_traits<char>::length(console), console) == 0) return true;
  }
  return false;
}

int DirectCalls(const std::filesystem::path& file, const std::string& shown) {
  std::ifstream in(file, std::ios::binary);
  std::string text = Blanked(std::string(std::istreambuf_iterator<char>(in), {}));
  int found = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (!IsNamePart(text[i]) || (i > 0 && IsNamePart(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && IsNamePart(text[end])) ++end;
    std::string name = text.substr(i, end - i);
    std::size_t next = end;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\n')) ++next;
    if (kFileCalls.count(name) != 0 && next < text.size() && text[next] == '(' && !MemberCall(text, i) &&
        !Declared(text, i)) {
      std::string qualifier = QualifierBefore(text, i);
      bool systems = qualifier.empty() || qualifier == "::" || qualifier == "std";
      if (systems && !ToTheConsole(text, next)) {
        long line = 1;
        for (std::size_t k = 0; k < i; ++k) line += text[k] == '\n' ? 1 : 0;
        std::printf("%s:%ld: %s%s() outside the seam of file calls\n", shown.c_str(), line,
                    qualifier.empty() ? "" : (qualifier == "::" ? "::" : "std::"), name.c_str());
        ++found;
      }
    }
    i = end;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: seam_calls_probe FOLDER SEAM\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  int found = 0;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    if (extension != ".cc" && extension != ".h") continue;
    std::string relative = entry.path().lexically_relative(folder).string();
    if (relative.rfind(std::filesystem::path(argv[2]).string() + "/", 0) == 0) continue;
    ++files;
    found += DirectCalls(entry.path(), relative);
  }
  if (files == 0) {
    std::fprintf(stderr, "seam_calls_probe: no source under %s\n", argv[1]);
    return 2;
  }
  std::printf("%d direct file calls in %d sources\n", found, files);
  return found == 0 ? 0 : 1;
}
