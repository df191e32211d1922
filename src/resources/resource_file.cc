#include "resources/resource_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "formats/resource_part.h"

namespace marvek {
namespace {

constexpr std::uint16_t kExeHeaderBytes = 62;          // up to the 16-bit field at 0x3C
constexpr std::uint16_t kRelocationOffsetField = 0x18;
constexpr std::uint16_t kNewHeaderField = 0x3C;
constexpr std::uint16_t kNewHeaderRelocationOffset = 64;  // at or above: a new-style executable
constexpr std::int32_t kIndexFixedBytes = 7;            // counts and AllowDuplicates
constexpr std::int32_t kEntryLeastBytes = 9;            // an entry with an empty key

bool Is(const std::uint8_t* at, const char* two) { return at[0] == two[0] && at[1] == two[1]; }

std::int32_t Add32(std::int32_t a, std::int32_t b) {
  return Wrap32(static_cast<long long>(a) + b);
}
std::int32_t Sub32(std::int32_t a, std::int32_t b) {
  return Wrap32(static_cast<long long>(a) - b);
}

void WriteField(Stream& stream, std::int32_t value) {
  std::uint8_t field[4];
  PutInt32(field, value);
  stream.Write(field, sizeof field);
}

enum class WalkEnd { Found, NotFound, Broken };

// Ascending keys; equal neighbours only where the index admits duplicates.
bool KeysInOrder(ResourceIndex& index) {
  for (std::int16_t i = 1; i < index.ItemCount; ++i) {
    std::int16_t order = index.CompareKeys(index.ItemKey(index.ItemArray[i - 1]), index.ItemKey(index.ItemArray[i]));
    if (order > 0 || (order == 0 && index.AllowDuplicates == 0)) return false;
  }
  return true;
}

}  // namespace

ResourceFile::~ResourceFile() {
  Flush();
  Index.DisposeAll();
  Index.SetCapacity(0);
  delete Stream;
  Stream = nullptr;
}

void ResourceFile::Open(marvek::Stream* stream) {
  Stream = stream;
  Modified = false;
  BasePosition = Stream->Position();

  // The walk is a function of the position alone, so a position met twice
  // means it would go round for ever. Brent's method finds that with two
  // saved values, however long the chain is.
  std::int32_t saved = BasePosition;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  bool passedNewHeader = false;
  WalkEnd end = WalkEnd::NotFound;
  for (;;) {
    std::int32_t size = Stream->Size();
    if (BasePosition > Sub32(size, 8)) break;
    std::uint8_t block[kExeHeaderBytes] = {};
    Stream->Seek(BasePosition);
    Stream->Read(block, 8);
    if (Stream->Status != Ok) break;
    std::int32_t length = GetInt32(block + 4);
    std::int32_t next = 0;
    if (Is(block, "MZ")) {
      Stream->Read(block + 8, kExeHeaderBytes - 8);
      if (Stream->Status != Ok) break;  // header cut short
      if (GetUint16(block + kRelocationOffsetField) >= kNewHeaderRelocationOffset) {
        next = GetUint16(block + kNewHeaderField);
      } else {
        std::int32_t lastPageBytes = GetUint16(block + 2);
        std::int32_t pageCount = GetInt16(block + 4);
        next = Sub32(Add32(BasePosition, pageCount * 512), (0 - lastPageBytes) & 511);
      }
    } else if (Is(block, "NE")) {
      next = Sub32(size, 8);  // a trailer may end the stream
      passedNewHeader = true;
    } else if (Is(block, "FB")) {
      if (Is(block + 2, "PR")) {
        end = WalkEnd::Found;
        break;
      } else if (Is(block + 2, "BL")) {
        next = Sub32(BasePosition, Sub32(length, 8));
      } else if (Is(block + 2, "HF")) {
        next = Sub32(BasePosition, 16);
      } else if (Is(block + 2, "OV")) {
        next = Add32(BasePosition, Add32(length, 8));
      } else {
        break;
      }
    } else if (Is(block, "NB") && Is(block + 2, "02")) {
      next = Sub32(BasePosition, length);
    } else {
      break;
    }
    if (next < 0 || next == saved) {
      end = WalkEnd::Broken;
      break;
    }
    BasePosition = next;
    if (++steps == power) {
      saved = next;
      power *= 2;
      steps = 0;
    }
  }

  if (end == WalkEnd::Found) {
    std::uint8_t field[4];
    Stream->Seek(Add32(BasePosition, 8));
    Stream->Read(field, sizeof field);
    IndexPosition = GetInt32(field);
    std::int32_t at = Add32(BasePosition, IndexPosition);
    if (Stream->Status == Ok && (IndexPosition < kResourceHeaderBytes || at < 0)) {
      // The next record would be written over the header.
      Stream->ReportError(OsFailure, EINVAL);
    }
    // Counts that the bytes behind them cannot hold are refused before
    // anything is allocated for them.
    std::uint8_t counts[6];
    std::int32_t size = Stream->Size();
    Stream->Seek(at);
    Stream->Read(counts, sizeof counts);
    std::int16_t count = GetInt16(counts);
    std::int16_t capacity = GetInt16(counts + 2);
    long long need = static_cast<long long>(count) * kEntryLeastBytes + kIndexFixedBytes;
    if (Stream->Status == Ok &&
        (count < 0 || count > capacity || capacity > MaxCapacity ||
         need > static_cast<long long>(size) - at)) {
      Stream->ReportError(ShortRead, 0);
    }
    if (Stream->Status == Ok) {
      Stream->Seek(at);
      Index.LoadFromStream(*Stream);
      // The index is searched by halving: out of order it would hide stored
      // items, and a store would add a second item under a key already held.
      if (Stream->Status == Ok && !KeysInOrder(Index)) Stream->ReportError(OsFailure, EINVAL);
      return;
    }
  } else if (end == WalkEnd::Broken) {
    Stream->ReportError(OsFailure, EINVAL);
  } else if (passedNewHeader) {
    BasePosition = Stream->Size();  // behind the executable, keeping it whole
  }
  IndexPosition = kResourceHeaderBytes;
  Index.Create(0, kResourceIndexGrowthStep);
}

void ResourceFile::StoreItem(StreamableObject* item, LongString key) {
  std::int16_t i = 0;
  ResourceIndexEntry* entry = nullptr;
  if (Index.FindKey(key.Counted(), i)) {
    entry = Index.EntryAt(i);
  } else {
    entry = MakeResourceIndexEntry(key.Counted());
    Index.InsertAt(i, entry);
  }
  SetEntryItemPosition(entry, IndexPosition);
  // A part placed so near the 32-bit limit that its next record's position
  // does not fit would wrap round and overwrite the start of the stream.
  long long recordAt = static_cast<long long>(BasePosition) + IndexPosition;
  if (recordAt < 0 || recordAt > INT32_MAX) Stream->ReportError(OsFailure, EFBIG);
  Stream->Seek(Add32(BasePosition, IndexPosition));
  Stream->PutObject(item);
  IndexPosition = Sub32(Stream->Position(), BasePosition);
  SetEntryItemSize(entry, Sub32(IndexPosition, EntryItemPosition(entry)));
  Modified = true;
}

void ResourceFile::Flush() {
  if (!Modified) return;
  Stream->Seek(Add32(BasePosition, IndexPosition));
  Index.StoreToStream(*Stream);
  std::int32_t partSize = Sub32(Stream->Position(), BasePosition);
  Stream->Write(formats::kTrailerSignature, formats::kSignatureBytes);
  WriteField(*Stream, Add32(partSize, kResourceTrailerBytes));
  Stream->Seek(BasePosition);
  Stream->Write(formats::kPartSignature, formats::kSignatureBytes);
  WriteField(*Stream, partSize);
  WriteField(*Stream, IndexPosition);
  Stream->Flush();
  Modified = false;
}

}  // namespace marvek
