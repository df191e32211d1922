// SPDX-License-Identifier: MIT
// Keys given more than once in one build or add. The later text is stored
// under such a key and the earlier one's item is lost to it, so each is
// told: one line on err for every item whose key an earlier item had,
//   marvek-res: TEXT: the key "KEY" is given twice, also to EARLIER; this later text wins
// in the items' order, EARLIER being the item of that key just before it.
#pragma once

#include "res_tool/item_list.h"
#include "tool_common/text_writer.h"

namespace marvek {

// Tells each repeated key; returns how many lines it told.
int TellRepeatedKeys(const ItemList& items, TextWriter& err);

}  // namespace marvek
