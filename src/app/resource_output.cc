#include "app/resource_output.h"

#include "app/diagnostics.h"
#include "app/run_globals.h"
#include "resources/resource_file.h"
#include "streams/file_stream.h"
#include "app/file_names.h"
#include "lists/string_list.h"

namespace marvek {

void StoreInResourceFile(LongString key) {
  // An existing file is opened without emptying it, so its other items stay.
  FileStream* stream = FileIsPresent(OutputFileName.View())
                           ? new FileStream(OutputFileName, ModeOpenReadWrite)
                           : new FileStream(OutputFileName, ModeCreate);
  ResourceFile file;
  file.Open(stream);
  // On both failures the run ends here: nothing more reaches the file, and
  // ending the process closes it.
  if (stream->Status != Ok) FatalError("On opening the resource file ! ");
  file.StoreItem(Lines, key);
  file.Flush();
  // A record, index or header that did not reach the file must not pass
  // for a stored item.
  if (stream->Status != Ok) FatalError("On writing the resource file ! ");
}

}  // namespace marvek
