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

// A descriptor of a host folder by which its entries are opened and looked up without walking
// the folder's path again; -1 where the host has no such calls or the folder cannot be opened.
int OpenHostFolder(const std::string& path);
// OpenHostForReading and StatHostPath of the entry `name` of the folder `folder_fd` (from
// OpenHostFolder), whose full path is `path`; by the path when `folder_fd` is -1.
int OpenHostForReadingIn(int folder_fd, const std::string& name, const std::string& path);
HostStat StatHostPathIn(int folder_fd, const std::string& name, const std::string& path);

// Reads up to `bytes` at `offset`; the count read, 0 at the end, -1 with errno on an error.
ssize_t ReadHostAt(int fd, void* buffer, size_t bytes, uint64_t offset);

}  // namespace sim::backend
