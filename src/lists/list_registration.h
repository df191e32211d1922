// SPDX-License-Identifier: MIT
// Registers the five list types, in this order: StackList 20020, QueueList
// 20021, BoundedList 20022, StringList 20023, ObjectHolder 20024.
#pragma once

namespace marvek {

void RegisterListTypes();

}  // namespace marvek
