#include "cleanup/inf_text.h"

#include <algorithm>
#include <cstring>

#include "cleanup/inf_store_cleaner.h"
#include "devmgr/id_tables.h"
#include "diagnostics/diagnostics.h"
#include "platform/handles.h"

namespace {

constexpr std::string_view kPrimaryVendor = "VID_3E8A";
constexpr std::string_view kPartnerVendor = "VID_6B1D";

void PrintCandidate(const InfText& text, const std::u16string& fullPath) {
  diag::PrintMessage("(%s) Candidate but not to be removed: <%ws>\n", text.Tag(), fullPath);
}

}  // namespace

InfText::InfText(const uint8_t* data, size_t bytesRead) {
  // The first two bytes decide: a byte of 0x80 or above means UTF-16.
  wide_ = data[0] >= 0x80 || data[1] >= 0x80;
  if (wide_) {
    const auto* units = reinterpret_cast<const char16_t*>(data);
    // The zero bytes after the data end the text, also when the data has an odd length.
    const size_t limit = (bytesRead + 3) / 2;
    wideText_ = std::u16string_view(units, std::find(units, units + limit, u'\0') - units);
  } else {
    const void* end = std::memchr(data, 0, bytesRead + 1);
    narrowText_ = std::string_view(reinterpret_cast<const char*>(data),
                                   static_cast<const uint8_t*>(end) - data);
  }
}

bool InfText::Contains(std::string_view ascii) const {
  if (!wide_) return narrowText_.find(ascii) != std::string_view::npos;
  // Searched as bytes, which the byte search does many times faster than a search by
  // character; a match counts where it starts on a character.
  const std::u16string needle(ascii.begin(), ascii.end());
  const std::string_view needleBytes(reinterpret_cast<const char*>(needle.data()),
                                     needle.size() * sizeof(char16_t));
  const std::string_view textBytes(reinterpret_cast<const char*>(wideText_.data()),
                                   wideText_.size() * sizeof(char16_t));
  for (size_t at = textBytes.find(needleBytes); at != std::string_view::npos;
       at = textBytes.find(needleBytes, at + 1)) {
    if (at % sizeof(char16_t) == 0) return true;
  }
  return false;
}

std::optional<InfText> ReadInfText(const std::u16string& fullPath, port::DWORD bytesToRead) {
  port::UniqueFile file(port::CreateFileW(fullPath.c_str(), port::GENERIC_READ,
                                          port::FILE_SHARE_READ, port::OPEN_EXISTING,
                                          port::FILE_ATTRIBUTE_NORMAL));
  if (!file.Valid()) {
    const port::DWORD error = port::GetLastError();
    diag::PrintMessage("Error: SetupOpenInfFile <%ws> 0x%X\n", fullPath, error);
    diag::NoteFailedStep("CreateFile", fullPath, error);  // it may be a stale copy
    return std::nullopt;
  }
  uint8_t* data = gFileDataRaw.get();
  bytesToRead = std::min(bytesToRead, kInfReadCap);
  port::DWORD bytesRead = 0;
  const bool read = port::ReadFile(file.Get(), data, bytesToRead, &bytesRead);
  const port::DWORD readError = read ? 0 : port::GetLastError();
  bytesRead = std::min(bytesRead, bytesToRead);
  // Only what follows the data needs clearing for it to read as terminated text in both
  // encodings; the rest of the buffer is never looked at.
  std::memset(data + bytesRead, 0, std::min<size_t>(4, kFileDataSize - bytesRead));
  if (!read) {
    diag::PrintMessage("Error: Failed to read <%ws>\n", fullPath);
    diag::ReportRefusal("ReadFile", fullPath, readError);
    return std::nullopt;
  }
  return InfText(data, bytesRead);
}

diag::InfVerdict Removability(const InfText& text, const std::u16string& fullPath) {
  if (text.Contains(kPrimaryVendor)) {
    if (text.ContainsProduct(kRemovableProductIds)) return diag::InfVerdict::kRemove;
    PrintCandidate(text, fullPath);
    return diag::InfVerdict::kOtherProduct;
  }
  if (text.Contains(kPartnerVendor)) {
    if (text.ContainsProduct(kPartnerRemovableProductIds)) {
      diag::PrintMessage("(%s) match halvora inf to be removed\n", text.Tag());
      return diag::InfVerdict::kRemove;
    }
    PrintCandidate(text, fullPath);
    return diag::InfVerdict::kOtherProduct;
  }
  return diag::InfVerdict::kNoVendor;
}
