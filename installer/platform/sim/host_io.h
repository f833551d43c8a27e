// The few host file calls of the mounted folders that differ between the hosts the simulator
// is built for: POSIX on Linux, the C runtime's wide-path calls in the Windows build (the
// preview). Host paths are UTF-8 on both.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim::backend {

struct HostStat {
  bool exists = false;
  bool directory = false;
  bool regular = false;  // a regular file; a pipe or a device is neither
  uint64_t size = 0;
};

HostStat StatHostPath(const std::string& path);
// The same for an open descriptor: what was opened, not what the path names by now.
HostStat StatHostFd(int fd);

// Calls `take(name, directory, size)` for each regular file and folder of a host folder. The size
// is given when the listing learnt it on the way (a link or an entry of unknown type is looked up
// to see what it leads to); otherwise it is left for a later look at the file.
void ListHostFolder(
    const std::string& folder,
    const std::function<void(std::string_view, bool, std::optional<uint64_t>)>& take);

// A descriptor open for reading bytes as they are (never inherited, never blocking on a pipe
// where the host can say so), or -1.
int OpenHostForReading(const std::string& path);

// Reads up to `bytes` at `offset`; the count read, 0 at the end, -1 with errno on an error.
ssize_t ReadHostAt(int fd, void* buffer, size_t bytes, uint64_t offset);

}  // namespace sim::backend
