#include "install/program_path.h"

#include <algorithm>
#include <array>

ProgramPath ReadProgramPath() {
  ProgramPath result;
  std::array<char16_t, kProgramPathBuffer> buffer{};
  const port::DWORD length = port::GetModuleFileNameW(nullptr, buffer.data(), buffer.size());
  if (length == 0) {
    result.error = port::GetLastError();
    return result;
  }
  // A path that does not fit comes back cut, with the buffer's size as its length (and, before
  // Windows Vista, no terminating null).
  result.complete = length < buffer.size();
  result.path.assign(buffer.data(), std::min<size_t>(length, buffer.size() - 1));
  return result;
}
