// SPDX-License-Identifier: MIT
#include "dump/dump_tree.h"

#include <cstring>
#include <string_view>

#include "tool_common/scanned_record.h"

namespace marvek {
namespace {

// Two blanks per level, so depth 2 writes four; depth 0 writes nothing.
void Indent(TextWriter& out, int depth) {
  for (int i = 0; i < depth; ++i) out.Put("  ");
}

// The fields of a record go one level below its line; elements and the
// held record begin with their number or "held: ", then the record's line.
class TreePrinter : public reader::RecordVisitor {
 public:
  explicit TreePrinter(TextWriter& out) : out_(out) {}

  // The depth goes unused because the line has been started already: by Element with its number,
  // by Flag with "held: ", or not at all for the outermost record.
  void Record(int, const reader::RecordType* type) override {
    // Strings follow their own collection's line: ZStrings only those of a
    // SortedZStringCollection.
    wide_ = type != nullptr && type->Layout == reader::BodyLayout::SortedZStrings;
    if (type == nullptr) {
      out_.Put("null\n");
      return;
    }
    out_.Put(type->Name);
    out_.Put(" (TypeId ");
    out_.PutDecimal(type->TypeId);
    out_.Put(")\n");
  }
  void Counts(int depth, const reader::RecordHead& head) override {
    Indent(out_, depth + 1);
    out_.Put("count ");
    out_.PutDecimal(head.Count);
    out_.Put(", capacity ");
    out_.PutDecimal(head.Capacity);
    out_.Put(", growth step ");
    out_.PutDecimal(head.GrowthStep);
    out_.PutChar('\n');
  }
  // Leaves the line open: String or Record writes the rest and the line end.
  void Element(int depth, int number) override {
    Indent(out_, depth + 1);
    out_.PutChar('[');
    out_.PutDecimal(number);
    out_.Put("] ");
  }
  void String(int depth, int number, const std::uint8_t* bytes, std::size_t length) override {
    Element(depth, number);
    // A ZString is loaded up to its first NUL.
    std::size_t held = wide_ ? Held(bytes, length) : length;
    // Also reached by a ZString whose first byte is NUL, whatever its stored length.
    if (held == 0) {
      out_.Put("null\n");
      return;
    }
    out_.PutQuoted(std::string_view(reinterpret_cast<const char*>(bytes), held));
    out_.PutChar('\n');
  }
  // The layout decides what the byte means. For a holder with flag 0 the last line stays open
  // after "held: ", and the Record call for the held object completes it.
  void Flag(int depth, const reader::RecordType& type, std::uint8_t flag) override {
    Indent(out_, depth + 1);
    if (type.Layout != reader::BodyLayout::Holder) {
      out_.Put("allow duplicates ");
      out_.PutDecimal(flag);
      out_.PutChar('\n');
      return;
    }
    out_.Put("omit object ");
    out_.PutDecimal(flag);
    if (flag != 0) {
      out_.Put(" (no object stored)\n");
      return;
    }
    out_.PutChar('\n');
    Indent(out_, depth + 1);
    out_.Put("held: ");
  }

 private:
  // The bytes before the first NUL, or the whole length without one: 'a' 'b' NUL 'c' gives 2.
  static std::size_t Held(const std::uint8_t* bytes, std::size_t length) {
    const void* nul = std::memchr(bytes, 0, length);
    return nul == nullptr ? length : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes);
  }

  TextWriter& out_;
  // Set anew by each Record call and read by String.
  bool wide_ = false;
};

}  // namespace

// The scan finishes before the first Put, so a failed lookup or scan returns 1 with nothing
// written to out.
int PrintTree(CheckedFile& source, const LongString* key, TextWriter& out) {
  ScannedRecord scan;
  if (key == nullptr) {
    if (!source.ScanStreamRecord(scan)) return 1;
  } else {
    std::size_t at = 0;
    // The order matters: FindItem fills in the offset that ScanItem then reads from.
    if (!source.FindItem(*key, at) || !source.ScanItem(at, scan)) return 1;
  }
  if (key != nullptr) {
    out.Put("item ");
    out.PutQuoted(key->View());
    out.Put(", ");
  }
  out.Put("record at offset ");
  out.PutDecimal(scan.Start);
  out.Put(", ");
  // End is exclusive: a record from 16 to 40 shows as 24 bytes.
  out.PutDecimal(scan.End - scan.Start);
  out.Put(" bytes\n");
  TreePrinter printer(out);
  VisitRecord(scan, printer);
  return 0;
}

}  // namespace marvek
