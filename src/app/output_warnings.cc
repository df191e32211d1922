// SPDX-License-Identifier: MIT
#include "app/output_warnings.h"

#include <cstring>

#include "app/diagnostics.h"
#include "base/decimal_text.h"

namespace marvek {
namespace {

DiagnosticMessage& AppendNumber(DiagnosticMessage& message, std::int64_t value) {
  return message.Append(DecimalText(value).View());
}

// What was met where, as the refusal names it.
void AppendWalkFault(DiagnosticMessage& message, const OpenRefusal& refusal) {
  switch (refusal.Reason) {
    case OpenFault::ForeignBytes:
      if (refusal.Offset == 0) {
        message.Append("it holds no resource part, and its first bytes are no block header");
        return;
      }
      message.Append("its block headers lead to bytes that are no block header, at offset ");
      AppendNumber(message, refusal.Offset).Append(" of its ");
      AppendNumber(message, refusal.Value).Append(" bytes");
      return;
    case OpenFault::WalkInCircle:
      message.Append("its block headers lead in a circle, at offset ");
      break;
    case OpenFault::WalkBeforeStart:
      message.Append("its block headers lead before its start, at offset ");
      break;
    case OpenFault::WalkPastEnd:
      message.Append("its block headers lead past its end, at offset ");
      break;
    case OpenFault::WalkInsideExecutable:
      message.Append(
          "its block headers lead from an executable header to bytes that are no block, at offset ");
      break;
    default:
      message.Append("the executable header is cut short, at offset ");
      break;
  }
  AppendNumber(message, refusal.Offset);
}

void AppendPartFault(DiagnosticMessage& message, const OpenRefusal& refusal) {
  switch (refusal.Reason) {
    case OpenFault::HeaderCutShort:
      message.Append("its header is cut short");
      return;
    case OpenFault::IndexInsideHeader:
      message.Append("its index position ");
      AppendNumber(message, refusal.Value).Append(" lies inside its header or outside any file");
      return;
    case OpenFault::IndexBeyondEnd:
      message.Append("its index lies beyond the end of the file");
      return;
    case OpenFault::IndexCutShort:
      message.Append("its index is cut short by the end of the file");
      return;
    case OpenFault::CountsDoNotFit:
      message.Append("its index has count ");
      AppendNumber(message, refusal.Value).Append(" and capacity ");
      AppendNumber(message, refusal.Limit).Append(", which do not fit");
      return;
    case OpenFault::CountsPassTheEnd:
      message.Append("its index counts ");
      AppendNumber(message, refusal.Value)
          .Append(refusal.Value == 1 ? " entry, more than the file holds"
                                     : " entries, more than the file holds");
      return;
    default:
      break;
  }
  message.Append("its index entry ");
  AppendNumber(message, refusal.Value);
  message.Append(refusal.Reason == OpenFault::KeyRepeated      ? " repeats the key before it"
                 : refusal.Reason == OpenFault::KeysOutOfOrder ? " is out of key order"
                                                               : " points outside the records");
}

}  // namespace

void WarnSystemFailure(std::string_view kind, std::string_view name, std::string_view stage, int error) {
  DiagnosticMessage message;
  message.Append("The ").Append(kind).Append(" file ").Append(name).Append(" cannot be ").Append(stage);
  message.Append(": ").Append(std::strerror(error)).Append(". ");
  Warn(message.View());
}

void WarnRefusedResourceFile(std::string_view name, const ResourceFile& file) {
  const OpenRefusal& refusal = file.Refusal;
  DiagnosticMessage message;
  message.Append("The file ").Append(name);
  if (refusal.Reason == OpenFault::PartWouldBeLost) {
    message.Append(" holds a resource part at offset ");
    AppendNumber(message, file.BasePosition).Append(" that is found through bytes up to offset ");
    AppendNumber(message, refusal.Value).Append(", which a store would write over");
  } else if (IsPartFault(refusal.Reason)) {
    message.Append(" holds a damaged resource part at offset ");
    AppendNumber(message, file.BasePosition).Append(": ");
    AppendPartFault(message, refusal);
  } else {
    message.Append(" is not a resource file: ");
    AppendWalkFault(message, refusal);
  }
  message.Append("; it is left as it is. ");
  Warn(message.View());
}

}  // namespace marvek
