// SPDX-License-Identifier: MIT
// A resource part is decoded and checked in one place, formats/
// part_decoding: part_decoding_probe FOLDER [KEPT...] reads every C++ source
// under FOLDER and tells, with its file and line, each use of what taking
// the part apart takes: the byte cursor, the little-endian field reads, the
// offsets of the header's, the counts' and an entry's fields, and the checks
// of part_checks.h. A source named among KEPT (its path under FOLDER) is
// not read: there the writer keeps its own form of one entry, which a store
// changes. Comments and literals are skipped. Exit code 0 when it finds
// none, 1 when it finds one, 2 for wrong usage.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "blanked_source.h"

namespace {

const std::set<std::string> kDecodingNames = {"ByteCursor",
                                              "GetInt16",
                                              "GetUint16",
                                              "GetInt32",
                                              "GetUint32",
                                              "kPartSizeOffset",
                                              "kIndexPositionOffset",
                                              "kBackDistanceOffset",
                                              "kCountOffset",
                                              "kCapacityOffset",
                                              "kGrowthStepOffset",
                                              "kEntryPositionOffset",
                                              "kEntrySizeOffset",
                                              "kEntryKeyOffset",
                                              "kEntryLeastBytes",
                                              "CheckIndexPosition",
                                              "CheckIndexCounts",
                                              "EntryChecks",
                                              "IndexPositionFits",
                                              "IndexCountsFit",
                                              "EntryInRecords",
                                              "CompareKeys"};

int DecodingUses(const std::filesystem::path& file, const std::string& shown) {
  std::ifstream in(file, std::ios::binary);
  std::string text = layering::Blanked(std::string(std::istreambuf_iterator<char>(in), {}));
  int found = 0;
  long line = 1;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n') ++line;
    if (!layering::IsNamePart(text[i]) || (i > 0 && layering::IsNamePart(text[i - 1]))) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && layering::IsNamePart(text[end])) ++end;
    std::string name = text.substr(i, end - i);
    if (kDecodingNames.count(name) != 0) {
      std::printf("%s:%ld: %s outside the decoder of the resource part\n", shown.c_str(), line, name.c_str());
      ++found;
    }
    i = end;
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: part_decoding_probe FOLDER [KEPT...]\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::set<std::string> kept(argv + 2, argv + argc);
  int found = 0;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    if (extension != ".cc" && extension != ".h") continue;
    std::string relative = entry.path().lexically_relative(folder).string();
    if (kept.count(relative) != 0) continue;
    ++files;
    found += DecodingUses(entry.path(), relative);
  }
  if (files == 0) {
    std::fprintf(stderr, "part_decoding_probe: no source under %s\n", argv[1]);
    return 2;
  }
  std::printf("%d uses of the part's decoding in %d sources\n", found, files);
  return found == 0 ? 0 : 1;
}
