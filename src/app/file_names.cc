// SPDX-License-Identifier: MIT
#include "app/file_names.h"

#include <sys/stat.h>

#include "base/os_calls.h"

namespace marvek {
namespace {

// Names are cut at one set of separators by SplitPath, and the extension and folder functions work
// on its parts, so changing it changes them all. The parts are views, valid only while the
// caller's name lives. Only FileIsPresent asks the file system.
bool IsSeparator(char c) { return c == '\\' || c == ':' || c == '/'; }

}  // namespace

PathParts SplitPath(std::string_view name) {
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsSeparator(name[i])) nameStart = i + 1;
  }
  std::string_view rest = name.substr(nameStart);
  std::size_t dot = rest.rfind('.');
  // The dot is sought behind the last separator only: "out.d/help" has no extension. Using
  // rest.size() makes the last substr empty.
  if (dot == std::string_view::npos || dot == 0) dot = rest.size();
  return PathParts{name.substr(0, nameStart), rest.substr(0, dot), rest.substr(dot)};
}

FileName WithExtension(std::string_view name, std::string_view extension, ExtensionMode mode) {
  PathParts parts = SplitPath(name);
  // "help." counts as having an extension, so Default leaves it alone.
  if (mode == ExtensionMode::Default && !parts.Extension.empty()) return FileName(name);
  FileName result(parts.Directory);
  result.Append(parts.Name);
  result.Append(extension);
  return result;
}

CountedString<3> ExtensionOf(std::string_view name) {
  std::string_view extension = SplitPath(name).Extension;
  if (!extension.empty()) extension.remove_prefix(1);  // its dot
  return CountedString<3>(extension);
}

bool NamesAFolder(std::string_view name) {
  PathParts parts = SplitPath(name);
  return parts.Name.empty() && parts.Extension.empty();
}

bool FileIsPresent(std::string_view name) {
  FileName path(name);
  if (path.Empty() || path.TooLong()) return false;
  // A symbolic link counts as what it leads to; one that leads nowhere names
  // no file the reader could open.
  struct stat info {};
  // Any failure of the call, such as a folder that may not be searched, also answers false.
  if (OsStat(path.CString(), &info) != 0) return false;
  return !S_ISDIR(info.st_mode);
}

}  // namespace marvek
