#include "platform/sim/host_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "text/text.h"

namespace sim::backend {
namespace {

// The C runtime's narrow calls would read the path in the system's code page.
std::wstring Wide(const std::string& utf8) {
  // wchar_t is 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
  const std::u16string units = text::ToUtf16(utf8);
  return std::wstring(units.begin(), units.end());
}

HostStat FromStat(const struct _stat64& info) {
  const bool directory = (info.st_mode & _S_IFMT) == _S_IFDIR;
  const bool regular = (info.st_mode & _S_IFMT) == _S_IFREG;
  return {true, directory, regular, regular ? static_cast<uint64_t>(info.st_size) : 0};
}

}  // namespace

HostStat StatHostPath(const std::string& path) {
  struct _stat64 info {};
  if (::_wstat64(Wide(path).c_str(), &info) != 0) return {};
  return FromStat(info);
}

HostStat StatHostFd(int fd) {
  struct _stat64 info {};
  if (::_fstat64(fd, &info) != 0) return {};
  return FromStat(info);
}

void ListHostFolder(
    const std::string& folder,
    const std::function<void(std::string_view, bool, std::optional<uint64_t>)>& take) {
  const std::wstring wide_folder = Wide(folder);
  _WDIR* dir = ::_wopendir(wide_folder.c_str());
  if (dir == nullptr) return;
  while (const _wdirent* item = ::_wreaddir(dir)) {
    const std::wstring name = item->d_name;
    if (name == L"." || name == L"..") continue;
    struct _stat64 info {};
    if (::_wstat64((wide_folder + L'\\' + name).c_str(), &info) != 0) continue;
    const HostStat entry = FromStat(info);
    const std::string utf8 = text::ToUtf8(std::u16string(name.begin(), name.end()));
    if (entry.directory || entry.regular) take(utf8, entry.directory, entry.size);
  }
  ::_wclosedir(dir);
}

int OpenHostForReading(const std::string& path) {
  // Binary: the bytes as they are, no line-end translation.
  return ::_wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// The C runtime has no calls relative to a folder: entries are opened by their path.
int OpenHostFolder(const std::string&) { return -1; }

int OpenHostForReadingIn(int, const std::string&, const std::string& path) {
  return OpenHostForReading(path);
}

HostStat StatHostPathIn(int, const std::string&, const std::string& path) {
  return StatHostPath(path);
}

// Moves the descriptor's file position, so concurrent reads on one descriptor would disturb each
// other. Requests above INT_MAX come back short.
ssize_t ReadHostAt(int fd, void* buffer, size_t bytes, uint64_t offset) {
  if (::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<size_t>(bytes, INT_MAX)));
}

}  // namespace sim::backend
