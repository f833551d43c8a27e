#include "platform/sim/host_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::backend {
namespace {

HostStat FromStat(const struct stat& info) {
  const bool directory = S_ISDIR(info.st_mode);
  const bool regular = S_ISREG(info.st_mode);
  return {true, directory, regular, regular ? static_cast<uint64_t>(info.st_size) : 0};
}

}  // namespace

HostStat StatHostPath(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return FromStat(info);
}

HostStat StatHostFd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  return FromStat(info);
}

void ListHostFolder(
    const std::string& folder,
    const std::function<void(std::string_view, bool, std::optional<uint64_t>)>& take) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    // The type the folder gives is enough for a file or a folder; a link, or a file system that
    // gives no type, needs a look at what the entry leads to.
    if (item->d_type == DT_REG) {
      take(name, false, std::nullopt);
      continue;
    }
    if (item->d_type == DT_DIR) {
      take(name, true, 0);
      continue;
    }
    if (item->d_type != DT_LNK && item->d_type != DT_UNKNOWN) continue;  // pipes, devices, ...
    struct stat info {};
    if (::fstatat(::dirfd(dir), item->d_name, &info, 0) != 0) continue;
    const HostStat entry = FromStat(info);
    if (entry.directory || entry.regular) take(name, entry.directory, entry.size);
  }
  ::closedir(dir);
}

int OpenHostForReading(const std::string& path) {
  // Non-blocking, so that a pipe put in place after the folder was listed cannot hang the open.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

int OpenHostFolder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenHostForReadingIn(int folder_fd, const std::string& name, const std::string& path) {
  if (folder_fd < 0) return OpenHostForReading(path);
  return ::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

HostStat StatHostPathIn(int folder_fd, const std::string& name, const std::string& path) {
  if (folder_fd < 0) return StatHostPath(path);
  struct stat info {};
  if (::fstatat(folder_fd, name.c_str(), &info, 0) != 0) return {};
  return FromStat(info);
}

// pread leaves the descriptor's position alone, so reads may come in any order.
ssize_t ReadHostAt(int fd, void* buffer, size_t bytes, uint64_t offset) {
  return ::pread(fd, buffer, bytes, static_cast<off_t>(offset));
}

}  // namespace sim::backend
