// SPDX-License-Identifier: MIT
#include "dump/dump_text.h"

#include "formats/object_record.h"
#include "tool_common/utf8_sequence.h"

namespace marvek {
namespace {

// Prints a StringList's lines in two forms: exact bytes with CR LF for compiling again, and
// escaped text for reading. PrintText scans the record, has CheckTextRoundTrip compare it with
// what compiling would give, and only then calls PrintLines, so a refused record writes nothing to
// out. RefuseLines and both printers walk the strings through ForEachLine. A message begun with
// Refuse stays open until EndProblem is called on the same source.
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::int16_t kCompiledStep = 10;

TextWriter& Refuse(CheckedFile& source, const LongString* key) {
  TextWriter& err = source.Problem(key);
  err.Put("cannot be printed as text that compiles back: ");
  return err;
}

}  // namespace

// Starts at 10 and adds 10 until count fits, then caps the result: 0 to 10 lines give 10, 11 lines
// give 20. The sum is kept in int because a count of 32767 takes it to 32770, past the 16-bit
// range, before the cap applies.
std::int16_t CompiledCapacity(std::int16_t count) {
  int capacity = kCompiledStep;
  while (capacity < count) capacity += kCompiledStep;
  return static_cast<std::int16_t>(capacity > formats::kMaxCapacity ? formats::kMaxCapacity : capacity);
}

namespace {

// Hands each line of the scanned StringList (the strings of the outermost
// record) to each(number, bytes, length), in order.
template <typename Each>
class LineVisitor : public reader::RecordVisitor {
 public:
  explicit LineVisitor(Each& each) : each_(each) {}
  void Record(int, const reader::RecordType*) override {}
  void Counts(int, const reader::RecordHead&) override {}
  void Element(int, int) override {}
  void String(int depth, int number, const std::uint8_t* bytes, std::size_t length) override {
    if (depth == 0) each_(number, bytes, length);
  }
  void Flag(int, const reader::RecordType&, std::uint8_t) override {}

 private:
  Each& each_;
};

template <typename Each>
void ForEachLine(const ScannedRecord& scan, Each each) {
  LineVisitor<Each> visitor(each);
  VisitRecord(scan, visitor);
}

bool RefuseOtherType(const ScannedRecord& scan, CheckedFile& source, const LongString* key) {
  const reader::RecordType* type = scan.Head.Type;
  // False lets the record pass, as in the other checks of this kind.
  if (type != nullptr && type->TypeId == formats::kStringListTypeId) return false;
  TextWriter& err = Refuse(source, key);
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
  return true;
}

constexpr const char* kNotMarvek = " (a list not produced by marvek)";

// A null line (an empty string, which loads as null), a CR or a Ctrl-Z: the
// first one met is told.
bool RefuseLines(const ScannedRecord& scan, CheckedFile& source, const LongString* key) {
  bool refused = false;
  ForEachLine(scan, [&](int number, const std::uint8_t* bytes, std::size_t length) {
    // The callback has no way to end the walk, so once a line has been told the remaining ones are
    // skipped here, which keeps it to one message.
    if (refused) return;
    if (length == 0) {
      TextWriter& err = Refuse(source, key);
      err.Put("line ");
      err.PutDecimal(number);
      err.Put(" is empty (a null item), and compiling stores an empty line as one blank");
      err.Put(kNotMarvek);
      source.EndProblem();
      refused = true;
      return;
    }
    for (std::size_t at = 0; at < length && !refused; ++at) {
      if (bytes[at] != kCarriageReturn && bytes[at] != kCtrlZ) continue;
      TextWriter& err = Refuse(source, key);
      err.Put("line ");
      err.PutDecimal(number);
      err.Put(" holds ");
      err.Put(bytes[at] == kCarriageReturn ? "a CR (0x0D), which would end the line,"
                                           : "a Ctrl-Z (0x1A), which would end the text,");
      err.Put(" at byte ");
      err.PutDecimal(static_cast<long long>(at) + 1);
      err.Put(kNotMarvek);
      source.EndProblem();
      refused = true;
    }
  });
  return refused;
}

bool RefuseCounts(const ScannedRecord& scan, CheckedFile& source, const LongString* key) {
  const reader::RecordHead& head = scan.Head;
  std::int16_t capacity = CompiledCapacity(head.Count);
  // The header must be exactly what compiling would write. Two lines with capacity 20 are refused,
  // since compiling them gives 10.
  if (head.GrowthStep == kCompiledStep && head.Capacity == capacity) return false;
  TextWriter& err = Refuse(source, key);
  err.Put("capacity ");
  err.PutDecimal(head.Capacity);
  err.Put(" and growth step ");
  err.PutDecimal(head.GrowthStep);
  err.Put(", where compiling ");
  err.PutDecimal(head.Count);
  err.Put(head.Count == 1 ? " line" : " lines");
  err.Put(" gives capacity ");
  err.PutDecimal(capacity);
  err.Put(" and growth step 10");
  err.Put(kNotMarvek);
  source.EndProblem();
  return true;
}

}  // namespace

bool CheckTextRoundTrip(const ScannedRecord& scan, long long trailingBytes, CheckedFile& source,
                        const LongString* key) {
  // The type is checked first, because the line and count checks are meant for a StringList; the
  // first refusal ends the chain, so only one reason is told.
  if (RefuseOtherType(scan, source, key) || RefuseLines(scan, source, key) ||
      RefuseCounts(scan, source, key)) {
    return false;
  }
  if (trailingBytes > 0) {
    TextWriter& err = Refuse(source, key);
    err.PutDecimal(trailingBytes);
    err.Put(trailingBytes == 1 ? " byte follows" : " bytes follow");
    err.Put(" the record, and a compiled stream file holds the record alone");
    source.EndProblem();
    return false;
  }
  return true;
}

void PrintLines(const ScannedRecord& scan, TextWriter& out) {
  ForEachLine(scan, [&out](int, const std::uint8_t* bytes, std::size_t length) {
    // The bytes go out unescaped, so a CR or Ctrl-Z within a line would change how the text reads
    // back; PrintText runs the check first for that reason.
    out.Put(std::string_view(reinterpret_cast<const char*>(bytes), length));
    out.Put("\r\n");
  });
}

void PrintReadableLines(const ScannedRecord& scan, TextWriter& out) {
  static const char kHex[] = "0123456789ABCDEF";
  ForEachLine(scan, [&out](int, const std::uint8_t* bytes, std::size_t length) {
    std::string_view line(reinterpret_cast<const char*>(bytes), length);
    out.Put("  ");
    for (std::size_t i = 0; i < line.size();) {
      auto byte = static_cast<unsigned char>(line[i]);
      // ASCII bytes skip the lookup; a 0 for any other byte means that no sequence can be copied
      // whole, and it is escaped alone below.
      std::size_t sequence = byte < 0x80 ? 0 : MultiByteSequenceAt(line, i);
      // C1 controls are encoded in two bytes but are not printable, so they are escaped too:
      // U+0085, stored as C2 85, begins with \xC2.
      if (sequence != 0 && !IsC1Control(line, i, sequence)) {
        out.Put(line.substr(i, sequence));
        i += sequence;
        continue;
      }
      if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
        out.PutChar(static_cast<char>(byte));
      } else {
        // The high four bits pick the first digit and the low four the second, so 0x1B becomes
        // \x1B. The array has no NUL, hence the explicit length.
        char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        out.Put(std::string_view(escaped, 4));
      }
      ++i;
    }
    out.PutChar('\n');
  });
}

int PrintText(CheckedFile& source, const LongString* key, TextWriter& out) {
  ScannedRecord scan;
  long long trailing = 0;
  if (key == nullptr) {
    if (!source.ScanStreamRecord(scan)) return 1;
    // Set only for a stream file; for an item it stays 0, so the trailing-bytes check passes.
    trailing = source.Size() - scan.End;
  } else {
    std::size_t at = 0;
    if (!source.FindItem(*key, at) || !source.ScanItem(at, scan)) return 1;
  }
  if (!CheckTextRoundTrip(scan, trailing, source, key)) return 1;
  PrintLines(scan, out);
  return 0;
}

}  // namespace marvek
