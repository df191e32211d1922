#include "app/stream_output.h"

#include <new>

#include "app/diagnostics.h"
#include "app/run_globals.h"
#include "streams/file_stream.h"
#include "lists/string_list.h"

namespace marvek {
namespace {

// The storage of OutputStream: static, never on the heap and never freed.
alignas(FileStream) unsigned char outputStreamStorage[sizeof(FileStream)];

}  // namespace

void WriteStreamFile() {
  // An existing file of the name is emptied first, so an older, longer file
  // leaves nothing behind the record.
  FileStream* OutputStream = new (outputStreamStorage) FileStream(OutputFileName, ModeCreate);
  OutputStream->PutObject(Lines);
  // A file that could not be created, or a write that failed part way, must
  // not pass for a compiled text.
  bool written = OutputStream->Status == Ok;
  OutputStream->~FileStream();
  if (!written) FatalError("On writing the stream file ! ");
}

}  // namespace marvek
