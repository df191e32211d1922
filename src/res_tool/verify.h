// SPDX-License-Identifier: MIT
// marvek-res verify: whether FILE holds, byte for byte, what build with the
// same texts, keys and options would write, without writing anything. The
// build's bytes are made in memory and FILE is read under a shared lock, as
// marvek-dump reads it (a store under way is waited for, a pending journal
// is read as its rollback will leave the file). An executable image in
// front of FILE's part, which a build keeps (kept_image.h), is not compared.
//
// When they differ, the first difference is told as one line on err, in
// this order of looking:
//   item "KEY": missing from FILE; the texts give it   (in key order)
//   item "KEY": other lines: line N differs ...         (or other counts,
//                                                        another record)
//   item "KEY": not given by the texts                  (an item too many)
//   the same items as the texts give, in another order or with other
//   bytes between them: the bytes first differ at offset N
// A FILE that cannot be opened, is no resource file or is damaged is told
// as marvek-dump tells it.
#pragma once

#include <string_view>

#include "res_tool/item_list.h"
#include "res_tool/text_items.h"
#include "tool_common/text_writer.h"

namespace marvek {

// Exit code: 0 FILE is what build would write; 1 after telling err how it
// differs, or why it could not be made or read.
int VerifyAgainstTexts(std::string_view file, const ItemList& items, const TextItemOptions& options,
                       TextWriter& err);

}  // namespace marvek
