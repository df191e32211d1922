// SPDX-License-Identifier: MIT
// The warnings that tell why an output file could not be opened, created or
// written: the file's name and the host's reason, or what stands in the file
// where a resource part would go. Each stands before the run's Error.
#pragma once

#include <string_view>

#include "resources/resource_file.h"

namespace marvek {

// stage: "opened", "created", "written", "read".
void WarnSystemFailure(std::string_view kind, std::string_view name, std::string_view stage, int error);
// The file is written whole, but the sync of its folder that makes the
// change last failed (error): a power cut may still undo it.
void WarnUnsyncedFolder(std::string_view kind, std::string_view name, int error);
// A resource file whose part or walk the open refused, by its refusal.
void WarnRefusedResourceFile(std::string_view name, const ResourceFile& file);
// A store of a new key refused because the file's index is full and does
// not grow (ResourceFile::IndexWasFull).
void WarnFullIndex(std::string_view name, const ResourceFile& file);

}  // namespace marvek
