// The INF pass: walks the OEM INF files of the Windows INF folder and decides about each one,
// reading it (inf_text.cpp), checking its class (inf_class.cpp) and handing a stale copy to its
// removal (oem_inf_removal.cpp). Each file's verdict goes to the run's observer.
#include <algorithm>
#include <optional>
#include <string>

#include "cleanup/inf_store_cleaner.h"
#include "cleanup/inf_store_names.h"
#include "cleanup/inf_text.h"
#include "cleanup/oem_inf_removal.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/run_notes.h"
#include "platform/handles.h"

bool CheckInfFile(const std::u16string& fullPath, const std::u16string& fileName,
                  port::DWORD bytesToRead) {
  ++gInfFileCount;
  if (!gFileDataRaw) return false;

  const std::optional<InfText> text = ReadInfText(fullPath, bytesToRead);
  if (!text) {
    diag::NoteInfFile(fullPath, diag::InfVerdict::kUnreadable, u"");
    return false;
  }
  const diag::InfVerdict removability = Removability(*text, fullPath);
  if (removability != diag::InfVerdict::kRemove) {
    diag::NoteInfFile(fullPath, removability, u"");
    return false;
  }
  std::optional<std::u16string> classText;
  if (!DeviceMatch(fullPath, &classText)) {
    diag::NoteInfFile(
        fullPath, classText ? diag::InfVerdict::kOtherClass : diag::InfVerdict::kClassUnreadable,
        classText.value_or(u""));
    return false;
  }
  diag::NoteInfFile(fullPath, RemoveOemInf(fullPath, fileName, text->Tag()), *classText);
  return true;
}

void ScanInfFolder() {
  diag::NoteStep(diag::RunStep::kInfPass);
  const std::u16string folder = kInfFolder;
  diag::PrintMessage("\n   INF Scan Path: <%ws>\n", folder);
  const std::u16string pattern = folder + u"\\oem*.inf";

  port::WIN32_FIND_DATAW entry{};
  port::UniqueFind search(port::FindFirstFileW(pattern.c_str(), &entry));
  if (!search.Valid()) {
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("FindFirstFile failure\n");
    // No oem*.inf at all is a clean store; any other error hides what it holds.
    if (!NotThere(error)) diag::ReportRefusal("FindFirstFile", pattern, error);
    return;
  }
  do {
    if (entry.dwFileAttributes & port::FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name = FoundName(entry);
    const std::u16string fullPath = folder + u"\\" + name;
    if (!Fits(fullPath)) {
      ReportTooLong(name);
      diag::NoteInfFile(fullPath, diag::InfVerdict::kNameTooLong, u"");
      continue;
    }
    const port::DWORD size =
        entry.nFileSizeHigh != 0 ? kInfReadCap : std::min(entry.nFileSizeLow, kInfReadCap);
    CheckInfFile(fullPath, name, size);
  } while (port::FindNextFileW(search.Get(), &entry));
  if (const port::DWORD error = port::GetLastError(); error != port::ERROR_NO_MORE_FILES)
    diag::ReportRefusal("FindNextFile", pattern, error);
}
