#include "dump/dump_text.h"

#include "formats/object_record.h"
#include "lists/string_list.h"

namespace marvek {
namespace {

constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::int16_t kCompiledStep = 10;

DumpWriter& Refuse(DumpSource& source, const LongString* key) {
  DumpWriter& err = source.Problem();
  if (key != nullptr) {
    err.Put("item ");
    err.PutQuoted(key->View());
    err.Put(": ");
  }
  err.Put("cannot be printed as text that compiles back: ");
  return err;
}

}  // namespace

std::int16_t CompiledCapacity(std::int16_t count) {
  int capacity = kCompiledStep;
  while (capacity < count) capacity += kCompiledStep;
  return static_cast<std::int16_t>(capacity > MaxCapacity ? MaxCapacity : capacity);
}

bool CheckTextRoundTrip(const ScannedRecord& scan, StreamableObject* object, long long trailingBytes,
                        DumpSource& source, const LongString* key) {
  const reader::RecordType* type = scan.Head.Type;
  if (object == nullptr || type == nullptr || type->TypeId != formats::kStringListTypeId) {
    DumpWriter& err = Refuse(source, key);
    if (type == nullptr) {
      err.Put("it is the null object, not a StringList");
    } else {
      err.Put("it is ");
      err.Put(reader::ArticleFor(type->Name));
      err.Put(" ");
      err.Put(type->Name);
      err.Put(", not a StringList");
    }
    source.EndProblem();
    return false;
  }
  auto* list = static_cast<StringList*>(object);
  const char* notMarvek = " (a list not produced by marvek)";
  for (std::int16_t i = 0; i < list->ItemCount; ++i) {
    auto* line = static_cast<const std::uint8_t*>(list->ItemAt(i));
    if (line == nullptr) {
      DumpWriter& err = Refuse(source, key);
      err.Put("line ");
      err.PutDecimal(i + 1);
      err.Put(" is empty (a null item), and compiling stores an empty line as one blank");
      err.Put(notMarvek);
      source.EndProblem();
      return false;
    }
    for (int at = 1; at <= line[0]; ++at) {
      if (line[at] != kCarriageReturn && line[at] != kCtrlZ) continue;
      DumpWriter& err = Refuse(source, key);
      err.Put("line ");
      err.PutDecimal(i + 1);
      err.Put(" holds ");
      err.Put(line[at] == kCarriageReturn ? "a CR (0x0D), which would end the line,"
                                          : "a Ctrl-Z (0x1A), which would end the text,");
      err.Put(" at byte ");
      err.PutDecimal(at);
      err.Put(notMarvek);
      source.EndProblem();
      return false;
    }
  }
  std::int16_t capacity = CompiledCapacity(list->ItemCount);
  if (list->GrowthStep != kCompiledStep || list->Capacity != capacity) {
    DumpWriter& err = Refuse(source, key);
    err.Put("capacity ");
    err.PutDecimal(list->Capacity);
    err.Put(" and growth step ");
    err.PutDecimal(list->GrowthStep);
    err.Put(", where compiling ");
    err.PutDecimal(list->ItemCount);
    err.Put(list->ItemCount == 1 ? " line" : " lines");
    err.Put(" gives capacity ");
    err.PutDecimal(capacity);
    err.Put(" and growth step 10");
    err.Put(notMarvek);
    source.EndProblem();
    return false;
  }
  if (trailingBytes > 0) {
    DumpWriter& err = Refuse(source, key);
    err.PutDecimal(trailingBytes);
    err.Put(trailingBytes == 1 ? " byte follows" : " bytes follow");
    err.Put(" the record, and a compiled stream file holds the record alone");
    source.EndProblem();
    return false;
  }
  return true;
}

void PrintLines(StreamableObject* object, DumpWriter& out) {
  auto* list = static_cast<StringList*>(object);
  list->ForEachItem([&out](Item item) {
    out.Put(CountedView(static_cast<const std::uint8_t*>(item)));
    out.Put("\r\n");
  });
}

int PrintText(DumpSource& source, const LongString* key, DumpWriter& out) {
  ScannedRecord scan;
  StreamableObject* object = nullptr;
  long long trailing = 0;
  if (key == nullptr) {
    if (!source.ScanStreamRecord(scan)) return 1;
    trailing = source.Size() - scan.End;
  } else {
    const ResourceIndexEntry* entry = source.FindItem(*key);
    if (entry == nullptr || !source.ScanItem(entry, scan)) return 1;
  }
  if (!source.Load(key, scan, object)) return 1;
  int exitCode = 1;
  if (CheckTextRoundTrip(scan, object, trailing, source, key)) {
    PrintLines(object, out);
    exitCode = 0;
  }
  delete object;
  return exitCode;
}

}  // namespace marvek
