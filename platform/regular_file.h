// A file opened for reading where anything may lie under its name: it is opened without
// blocking, so that a FIFO without a writer opens at once instead of waiting for ever,
// and only a regular file is kept open; a FIFO, device, socket or folder is never read.
#pragma once

#include <cstdint>

enum class RegularOpen {
  Opened,      // fd is open for reading
  Missing,     // nothing has the name (error ENOENT)
  NotRegular,  // a FIFO, device, socket or folder; error ENXIO when the open refused it
  OpenFailed,  // the open failed otherwise; error tells why
  StatFailed,  // the open worked, its fstat failed; error tells why
};

struct RegularFile {
  RegularOpen outcome = RegularOpen::OpenFailed;
  int fd = -1;         // Opened: the caller closes it
  int error = 0;       // the errno of the failed call
  uint64_t bytes = 0;  // Opened: the length at the opening
};

RegularFile OpenRegularFile(const char* name);
