#include "platform/sim/host_io.h"

#include <fcntl.h>
#include <unistd.h>

namespace sim::backend {

int OpenHostForReading(const std::string& path) {
  // Non-blocking, so that a pipe put in place after the folder was listed cannot hang the open.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

ssize_t ReadHostAt(int fd, void* buffer, size_t bytes, uint64_t offset) {
  return ::pread(fd, buffer, bytes, static_cast<off_t>(offset));
}

int StatHostEntry(DIR* dir, const std::string&, const char* name, struct stat* info) {
  return ::fstatat(::dirfd(dir), name, info, 0);
}

}  // namespace sim::backend
