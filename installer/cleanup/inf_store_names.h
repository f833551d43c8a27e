// The names the INF pass works with: the folder it walks, the names a folder search gives, and
// the limit of the cleaner's 260-character buffers that every path and command line must fit.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include "diagnostics/diagnostics.h"
#include "platform/port.h"

inline constexpr const char16_t* kInfFolder = u"C:\\Windows\\Inf";

// Paths and command lines must fit the cleaner's buffers of 260 characters with their closing
// zero. Text that would not fit is refused rather than cut: a cut path or command line names
// another file.
inline constexpr size_t kMaxTextChars = 259;
inline bool Fits(const std::u16string& text) { return text.size() <= kMaxTextChars; }
inline void ReportTooLong(const std::u16string& name) {
  diag::PrintMessage("Error: INF name too long, skipped <%ws>\n", name);
}

// The name a folder search found, up to its terminating zero.
inline std::u16string FoundName(const port::WIN32_FIND_DATAW& entry) {
  const std::u16string_view field(entry.cFileName, std::size(entry.cFileName));
  return std::u16string(field.substr(0, field.find(u'\0')));
}

// Windows' answer for a file, or a folder on its path, that is not there: nothing to delete.
inline bool NotThere(port::DWORD error) {
  return error == port::ERROR_FILE_NOT_FOUND || error == port::ERROR_PATH_NOT_FOUND;
}
