#include "app/file_names.h"

#include <sys/stat.h>

#include "base/os_calls.h"

namespace marvek {
namespace {

std::string_view CutName(std::string_view name) {
  return name.size() > kFileNameCapacity ? name.substr(0, kFileNameCapacity) : name;
}

bool IsSeparator(char c) { return c == '\\' || c == ':' || c == '/'; }

}  // namespace

PathParts SplitPath(std::string_view name) {
  name = CutName(name);
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsSeparator(name[i])) nameStart = i + 1;
  }
  std::size_t dot = name.find('.', nameStart);
  if (dot == std::string_view::npos) dot = name.size();
  PathParts parts;
  parts.Directory.Assign(name.substr(0, nameStart));
  parts.Name.Assign(name.substr(nameStart, dot - nameStart));
  parts.Extension.Assign(name.substr(dot));
  return parts;
}

FileName WithExtension(std::string_view name, std::string_view extension, ExtensionMode mode) {
  name = CutName(name);
  PathParts parts = SplitPath(name);
  if (mode == ExtensionMode::Default && !parts.Extension.Empty()) return FileName(name);
  FileName result(parts.Directory.View());
  result.Append(parts.Name.View());
  result.Append(CountedString<4>(extension).View());
  return result;
}

CountedString<3> ExtensionOf(std::string_view name) {
  PathParts parts = SplitPath(name);
  std::string_view extension = parts.Extension.View();
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  return CountedString<3>(extension);
}

bool FileIsPresent(std::string_view name) {
  name = CutName(name);
  if (name.empty()) return false;
  char path[kFileNameCapacity + 1];
  name.copy(path, name.size());
  path[name.size()] = '\0';
  // A symbolic link counts as what it leads to; one that leads nowhere names
  // no file the reader could open.
  struct stat info {};
  if (OsStat(path, &info) != 0) return false;
  return !S_ISDIR(info.st_mode);
}

}  // namespace marvek
