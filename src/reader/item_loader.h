// SPDX-License-Identifier: MIT
// LoadItem: reads the record of one item of a resource file (only its
// ItemSize bytes, once its entry is found inside the records) or the
// object of a stream file (the file's bytes), checks it whole and, for a
// string list, finds its lines. A record that does not fill its entry's
// size exactly, a stream file with bytes behind its record, and, when
// wantList is set, a record of another type, are refused.
//
// Each message begins with the record's name ("item "KEY": "), unless the
// caller, which names the record in its own way, asks for none.
//
// A caller that has read the record's bytes already (a tool reading many
// records in file order) hands them over as read: the ItemSize bytes from
// where the entry places the record. They are checked as a record read from
// the file would be, and the item points into them, so they must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader/reader_file.h"

namespace marvek::reader {

enum class RecordNaming { ByItem, Unnamed };

marvek_code LoadItem(marvek_file& file, std::size_t index, bool wantList, marvek_item*& item,
                     marvek_error* err, RecordNaming naming = RecordNaming::ByItem,
                     const std::uint8_t* read = nullptr);
void FreeItem(marvek_item* item);

}  // namespace marvek::reader
