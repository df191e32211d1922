// SPDX-License-Identifier: MIT
#include "support/registered_types.h"

#include "collections/collection_registration.h"
#include "lists/list_registration.h"

namespace marvek::testing {

// The static flag makes later calls return at once, so a fixture may call this before each test.
void EnsureTypesRegistered() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  RegisterCollectionTypes();
  RegisterListTypes();
}

}  // namespace marvek::testing
