#include "platform/sim/host_io.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <climits>

namespace sim::backend {

int OpenHostForReading(const std::string& path) {
  // Binary: the bytes as they are, no line-end translation.
  return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

ssize_t ReadHostAt(int fd, void* buffer, size_t bytes, uint64_t offset) {
  if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<size_t>(bytes, INT_MAX)));
}

int StatHostEntry(DIR*, const std::string& folder, const char* name, struct stat* info) {
  return ::stat((folder + '/' + name).c_str(), info);
}

}  // namespace sim::backend
