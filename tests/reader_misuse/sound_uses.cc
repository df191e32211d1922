// SPDX-License-Identifier: MIT
// The same uses, each with its owner kept in a variable.
#include <filesystem>
#include <marvek/marvek.hpp>

// Adds up sizes read through keys, lines and names while the File or Record that owns them is
// alive; a failed open returns 0.
std::size_t SoundUses(const char* path) {
  auto file = marvek::File::Open(path);
  if (!file) return 0;
  std::size_t total = file->Keys().size();
  for (std::string_view key : file->EachKey()) total += key.size();
  auto list = file->LoadList("K");
  if (list) {
    for (std::string_view line : list->Lines()) total += line.size();
    for (std::string_view line : list->EachLine()) total += line.size();
    std::optional<std::string_view> line = list->Line(0);
    total += line ? line->size() : 0;
  }
  // Binding the moved-out Record to a variable keeps it alive for the next line.
  marvek::Record record = file->LoadList("K").value();
  total += record.Count();
  // The temporary Record lasts until this statement ends, after size() is taken.
  total += file->LoadRecord(0).value().TypeName().size();
  auto again = marvek::File::Open(std::filesystem::path(path), marvek::OpenOptions{100, true});
  auto byView = marvek::File::Open(std::string_view(path));
  return total + again.ok() + byView.ok();
}
