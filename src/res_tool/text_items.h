// SPDX-License-Identifier: MIT
// marvek-res build and add: the items' texts read as marvek reads a text,
// each stored under its key in the order given, so the file holds exactly
// the bytes that one marvek run per item, in the same order, leaves.
//
// build makes FILE anew, as those runs make it from a missing file: the new
// part is written into a new file beside FILE and renamed over it under the
// store lock (rewrite.h), with one sync of the file and one of its folder
// however many items there are. add reads every text first, then stores
// all the items into FILE, present or missing, in one locked and journaled
// store (ResourceUpdate::StoreAll). In both, a text that cannot be read,
// and any other failure, leaves FILE as it was: all of the items are stored
// or none.
//
// On a terminal the items done are shown on one line of err, rewritten in
// place; otherwise nothing but problems is written.
#pragma once

#include <string_view>

#include "res_tool/item_list.h"
#include "streams/stream.h"
#include "texts/text_lines.h"
#include "tool_common/text_writer.h"

namespace marvek {

// Strict: a warning about the texts (a cut line, an LF alone, a Ctrl-Z
// before the end, a key given twice) ends the run with exit code 1 once
// every text is read and told of, FILE unchanged. A text longer than a list
// holds is refused either way.
struct TextItemOptions {
  LineEnds Ends = LineEnds::CarriageReturn;
  bool ShowProgress = false;
  bool Strict = false;
};

// Exit code: 0 done, 1 after telling err why not.
int BuildFromTexts(std::string_view file, const ItemList& items, const TextItemOptions& options,
                   TextWriter& err);
// Writes into target (empty, at position 0) the bytes BuildFromTexts would
// give file, reading the texts the same way; false after telling err why
// not, or with target in error.
bool BuildIntoStream(std::string_view file, const ItemList& items, const TextItemOptions& options,
                     Stream& target, TextWriter& err);
int AddFromTexts(std::string_view file, const ItemList& items, const TextItemOptions& options,
                 TextWriter& err);

}  // namespace marvek
