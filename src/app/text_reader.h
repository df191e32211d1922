// The text source reader: turns the text file into the lines of Lines.
#pragma once

#include "base/counted_string.h"

namespace marvek {

void ReadTextFile(const FileName& name);

}  // namespace marvek
