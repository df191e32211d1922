// SPDX-License-Identifier: MIT
// The depfile of a build, an add or a verify (--depfile): one rule in the
// syntax of Make, which Ninja's "depfile =" reads too,
//
//   FILE: TEXT TEXT ... LIST ...
//
// naming the resource file as the target and every text read and every item
// list as a prerequisite, each once, in the order first given, one a line
// behind a backslash. Names are written as given, so they are relative to
// the folder of the run, as a compiler's are. A blank, "#" and ":" get a
// backslash in front (the backslashes right before them doubled), "$" is
// written "$$"; a name holding a TAB, a CR or an LF cannot be written in
// this syntax and is refused.
//
// The depfile is replaced as every output is (files/file_replacement.h): a
// new file beside it, renamed over it once whole, so a failure or a kill
// leaves the old one; where no new file can be made beside a regular
// depfile, it is not written. It is never the resource file, a text or a
// list of the run: such a depfile is refused.
#pragma once

#include <string_view>

#include "res_tool/item_list.h"
#include "tool_common/text_writer.h"

namespace marvek {

// The item lists named by --items, in order: views of the command line.
class ListNames {
 public:
  static constexpr int kMost = 64;
  // False when there are more than kMost.
  bool Add(std::string_view name);
  int Count() const { return count_; }
  std::string_view At(int i) const { return names_[i]; }

 private:
  std::string_view names_[kMost];
  int count_ = 0;
};

// Writes the rule for file into depfile; exit code 0, or 1 after telling
// err why not.
int WriteDepfile(std::string_view depfile, std::string_view file, const ItemList& items,
                 const ListNames& lists, TextWriter& err);

// Puts name as a word of a rule, escaped; false when it holds a byte that
// no escape can say (TAB, CR, LF), with nothing put.
bool PutMakeWord(TextWriter& out, std::string_view name);

}  // namespace marvek
