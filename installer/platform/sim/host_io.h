// The few host file calls of the mounted folders that differ between the hosts the simulator
// is built for: POSIX on Linux, the C runtime's equivalents in the Windows build (the preview).
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::backend {

// A descriptor open for reading bytes as they are (never inherited, never blocking on a pipe
// where the host can say so), or -1.
int OpenHostForReading(const std::string& path);

// Reads up to `bytes` at `offset`; the count read, 0 at the end, -1 with errno on an error.
ssize_t ReadHostAt(int fd, void* buffer, size_t bytes, uint64_t offset);

// stat() of the entry `name` of the open folder `dir`, whose path is `folder`.
int StatHostEntry(DIR* dir, const std::string& folder, const char* name, struct stat* info);

}  // namespace sim::backend
