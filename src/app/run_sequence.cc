#include "app/run_sequence.h"

#include "runtime/run_end.h"
#include "runtime/text_channel.h"

namespace marvek {

int RunMarvek(int, char**) {
  StartRuntime();
  EndRun(0);
}

}  // namespace marvek
