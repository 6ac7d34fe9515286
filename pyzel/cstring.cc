/*
 * Writes a fixed fatal message to standard error, then ends the process with status 2.
 */
#include "pyzel/cstring.h"

#include <unistd.h>

namespace pyzel {

void MallocFailed() {
  static constexpr char kMessage[] = "fatal error: runtime: C malloc failed\n";
  (void)!write(2, kMessage, sizeof kMessage - 1);
  // _exit skips atexit functions and destructors, so nothing more runs.
  _exit(2);
}

}  // namespace pyzel
