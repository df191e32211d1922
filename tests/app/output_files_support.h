// SPDX-License-Identifier: MIT
// Texts and resource files for the tests of what output runs leave behind:
// numbered lines, their text, and resource files of numbered items built
// from the layout's model, without the code under test.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/resource_layout.h"

namespace marvek::testing {

inline std::vector<std::string> NumberedLines(const std::string& tag, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(tag + " line " + std::to_string(i));
  return lines;
}

// The text file of the lines, CR LF after each.
inline std::string TextOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A resource file of count items "Item<i>", three lines each, stored one run
// after another; records, when given, receives each item's record.
inline std::string FileOfItems(int count, std::map<std::string, std::string>* records = nullptr) {
  ReferenceResourceFile model;
  for (int i = 0; i < count; ++i) {
    std::string key = "Item" + std::to_string(i);
    std::string record = StringListRecord(NumberedLines(key, 3));
    model.Run(key, record);
    if (records != nullptr) (*records)[key] = record;
  }
  return model.Bytes();
}

}  // namespace marvek::testing
