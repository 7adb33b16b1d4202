/*
 * Opens a name and sorts what lies there, first by the errno of the open and then by fstat on the
 * descriptor, so that the type judged is that of the very file the caller will read, even if the
 * name is replaced meanwhile.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

RegularFile OpenRegularFile(const char* name) {
  RegularFile file;
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A socket, and a device without its driver, cannot be opened at all.
    file.error = errno;
    file.outcome = errno == ENOENT  ? RegularOpen::Missing
                   : errno == ENXIO ? RegularOpen::NotRegular
                                    : RegularOpen::OpenFailed;
    return file;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    file.error = errno;
    file.outcome = RegularOpen::StatFailed;
    (void)close(fd);
    return file;
  }
  if (!S_ISREG(st.st_mode)) {
    // No call failed here, so error stays 0.
    file.outcome = RegularOpen::NotRegular;
    (void)close(fd);
    return file;
  }
  file.outcome = RegularOpen::Opened;
  file.fd = fd;
  file.bytes = static_cast<uint64_t>(st.st_size);
  return file;
}
