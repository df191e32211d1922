// SPDX-License-Identifier: MIT
// The object-stream file output: Lines as the only object record of a new
// file named OutputFileName.
#pragma once

namespace marvek {

void WriteStreamFile();

}  // namespace marvek
