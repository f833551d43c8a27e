// Reading an INF file's [Version] Class through SetupAPI, and whether it is a class the package
// installs into (DeviceMatch).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "cleanup/inf_store_cleaner.h"
#include "diagnostics/diagnostics.h"
#include "platform/handles.h"

namespace {

constexpr std::array<const char16_t*, 6> kClassKeywords = {
    u"Modem", u"Net", u"Ports", u"USB", u"YunOSUsbDeviceClass", u"AndroidUsbDeviceClass"};

// SetupAPI's errors about what an INF file holds (a missing section or line, a file of another
// style) are verdicts on the file; any other error is a refusal that kept a stale copy.
bool IsInfContentError(port::DWORD error) { return error >= port::ERROR_EXPECTED_SECTION_NAME; }

// The text of the Class line of the file's [Version] section; nothing (with the failure
// printed) when it cannot be read or is too long.
std::optional<std::u16string> ReadInfClass(const std::u16string& fullPath) {
  port::DWORD errorLine = 0;
  port::UniqueInf inf(
      port::SetupOpenInfFileW(fullPath.c_str(), nullptr, port::INF_STYLE_WIN4, &errorLine));
  if (!inf.Valid()) {
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("Error: SetupOpenInfFile <%ws> 0x%X\n", fullPath, error);
    if (!IsInfContentError(error)) diag::NoteFailedStep("SetupOpenInfFile", fullPath, error);
    return std::nullopt;
  }
  port::INFCONTEXT context{};
  if (!port::SetupFindFirstLineW(inf.Get(), u"Version", u"Class", &context)) {
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("Error: SetFindFirstLine <%ws> 0x%X\n", fullPath, error);
    if (!IsInfContentError(error)) diag::NoteFailedStep("SetupFindFirstLine", fullPath, error);
    return std::nullopt;
  }
  constexpr port::DWORD kLineChars = 2048;
  std::array<char16_t, kLineChars> line{};
  port::DWORD requiredChars = 0;
  if (!port::SetupGetLineTextW(&context, nullptr, nullptr, nullptr, line.data(), kLineChars,
                               &requiredChars)) {
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("Error: SetupGetLineText <%ws> 0x%X\n", fullPath, error);
    diag::NoteFailedStep("SetupGetLineText", fullPath, error);
    return std::nullopt;
  }
  // The limit counts the buffer in bytes, so a class text may use half of it.
  if (requiredChars * 2 > kLineChars) {
    diag::PrintMessage("DeviceMatch: line too long (%uB/%uB)\n", requiredChars, kLineChars);
    return std::nullopt;
  }
  return std::u16string(line.data());
}

bool IsClassOfInterest(std::u16string_view classText) {
  for (const char16_t* keyword : kClassKeywords) {
    if (classText.find(keyword) != std::u16string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool DeviceMatch(const std::u16string& fullPath, std::optional<std::u16string>* classText) {
  std::optional<std::u16string> read = ReadInfClass(fullPath);
  const bool match = read && IsClassOfInterest(*read);
  if (classText != nullptr) *classText = std::move(read);
  return match;
}
