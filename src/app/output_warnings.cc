// SPDX-License-Identifier: MIT
#include "app/output_warnings.h"

#include <cstring>

#include "app/diagnostics.h"
#include "base/decimal_text.h"
#include "formats/part_refusal.h"

namespace marvek {
namespace {

// Turns a failed or refused output step into one console sentence. Each Warn function builds its
// text piece by piece in a local DiagnosticMessage and hands its view to Warn while that message
// is still alive. The file-local helpers append to the caller's message and print nothing
// themselves. StoreInResourceFile calls these functions first and FatalError after them.
DiagnosticMessage& AppendNumber(DiagnosticMessage& message, std::int64_t value) {
  // The DecimalText temporary lives until the end of this full expression, so its view is valid
  // while Append runs.
  return message.Append(DecimalText(value).View());
}

// The refusal in the words every program and the reading library tell it
// in.
void AppendRefusal(DiagnosticMessage& message, const OpenRefusal& refusal) {
  char words[512];
  formats::DescribeRefusal(refusal.Facts, words, sizeof words);
  message.Append(words);
}

// A file whose walk ends on other bytes: no part is found and none may be
// put there.
void AppendForeignBytes(DiagnosticMessage& message, const OpenRefusal& refusal) {
  // At offset 0 not even the first header was recognised; otherwise the walk got somewhere, and
  // Offset 512 with Value 2048 reads "at offset 512 of its 2048 bytes".
  if (refusal.Offset == 0) {
    message.Append("it holds no resource part, and its first bytes are no block header");
    return;
  }
  message.Append("its block headers lead to bytes that are no block header, at offset ");
  AppendNumber(message, refusal.Offset).Append(" of its ");
  AppendNumber(message, refusal.Value).Append(" bytes");
}

}  // namespace

void WarnSystemFailure(std::string_view kind, std::string_view name, std::string_view stage, int error) {
  DiagnosticMessage message;
  message.Append("The ").Append(kind).Append(" file ").Append(name).Append(" cannot be ").Append(stage);
  message.Append(": ").Append(std::strerror(error)).Append(". ");
  Warn(message.View());
}

void WarnUnsyncedFolder(std::string_view kind, std::string_view name, int error) {
  DiagnosticMessage message;
  message.Append("The ").Append(kind).Append(" file ").Append(name);
  message.Append(
      " is written, but its folder could not be synced: the change is made but may not survive a power "
      "cut: ");
  message.Append(std::strerror(error)).Append(". ");
  Warn(message.View());
}

void WarnRefusedResourceFile(std::string_view name, const ResourceFile& file) {
  // What refusal.Value means depends on Reason: the file's size for ForeignBytes, an offset for
  // PartWouldBeLost.
  const OpenRefusal& refusal = file.Refusal;
  DiagnosticMessage message;
  message.Append("The file ").Append(name);
  if (refusal.Reason == OpenFault::PartWouldBeLost) {
    message.Append(" holds a resource part at offset ");
    // BasePosition 4096 and Value 512 give "at offset 4096 that is found through bytes up to
    // offset 512".
    AppendNumber(message, file.BasePosition).Append(" that is found through bytes up to offset ");
    AppendNumber(message, refusal.Value).Append(", which a store would write over");
  } else if (IsPartFault(refusal.Reason)) {
    message.Append(" holds a damaged resource part at offset ");
    AppendNumber(message, file.BasePosition).Append(": ");
    AppendRefusal(message, refusal);
  } else {
    message.Append(" is not a resource file: ");
    if (refusal.Reason == OpenFault::ForeignBytes) {
      AppendForeignBytes(message, refusal);
    } else {
      AppendRefusal(message, refusal);
    }
  }
  // This ending closes the sentence for all the branches above, so a new branch must leave its own
  // text open.
  message.Append("; it is left as it is. ");
  Warn(message.View());
}

void WarnFullIndex(std::string_view name, const ResourceFile& file) {
  DiagnosticMessage message;
  message.Append("The index of the resource file ").Append(name).Append(" is full at its capacity of ");
  AppendNumber(message, file.Index.Capacity).Append(" entries and does not grow (growth step ");
  AppendNumber(message, file.Index.GrowthStep)
      .Append("): the new item ")
      .Append(file.FullIndexKey().View())
      .Append(" cannot be added, and the file is left as it is. ");
  Warn(message.View());
}

}  // namespace marvek
