// SPDX-License-Identifier: MIT
// Reading an item back: the record its index entry names, read with
// GetObject. Nothing is written, so a ResourceFile used only for reading
// stays unmodified and writes nothing when it is destroyed.
//
// Every record the file stores lies between the header and the index, and
// is exactly as long as its entry says. An entry outside that range is not
// followed, and a record that ends elsewhere than its entry says is not
// taken as sound: both put the stream in error (OsFailure with EINVAL, as
// for a broken walk), and a record that is cut short leaves the ShortRead
// of the stream. The object read is handed back all the same (the caller
// owns it) and Status tells.
#include <cerrno>

#include "formats/coding.h"
#include "formats/resource_part.h"
#include "resources/resource_file.h"

namespace marvek {

StreamableObject* ResourceFile::LoadItem(const LongString& key) {
  std::int16_t at = 0;
  if (!Index.FindKey(key.Counted(), at)) return nullptr;
  const ResourceIndexEntry* entry = Index.EntryAt(at);
  std::int32_t size = EntryItemSize(entry);
  long long start = static_cast<long long>(BasePosition) + EntryItemPosition(entry);
  if (!formats::EntryBeforeIndex(EntryItemPosition(entry), size, IndexPosition) || start > INT32_MAX) {
    if (Stream->Status == Ok) Stream->ReportError(OsFailure, EINVAL);
    return nullptr;
  }
  Stream->Seek(static_cast<std::int32_t>(start));
  StreamableObject* item = Stream->GetObject();
  if (Stream->Status == Ok && Stream->Position() - start != size) {
    Stream->ReportError(OsFailure, EINVAL);
  }
  return item;
}

}  // namespace marvek
