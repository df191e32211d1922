// SPDX-License-Identifier: MIT
// The object-stream file output: Lines as the only object record of a new
// file named OutputFileName.
#pragma once

namespace marvek {

void WriteStreamFile();
// Tells that a hidden file left beside OutputFileName by a stopped run was
// removed (a LeftoverRemoved of file_replacement.h).
void TellLeftoverRemoved(const char* hiddenPath, void* context);
// Tells of the hidden name of the new output file that could not be
// removed once the file was in place (a LeftoverKept of file_replacement.h).
void TellLeftoverKept(const char* hiddenPath, int error, bool nextRunRemoves, void* context);

}  // namespace marvek
