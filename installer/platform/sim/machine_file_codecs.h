// The encodings of a machine file's values that JSON has no form for: architecture names,
// local times and file bytes as base64. The reader and the writer use them both ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/machine.h"

namespace sim::codecs {

struct ArchName {
  const char* name;
  uint16_t value;
};
inline constexpr ArchName kArchNames[] = {
    {"x86", 0}, {"arm", 5}, {"ia64", 6}, {"amd64", 9}, {"arm64", 12}};

std::string EncodeBase64(std::string_view bytes);
// Line breaks and blanks between the characters are allowed; nullopt for anything else that is
// not base64.
std::optional<std::string> DecodeBase64(std::string_view text);

// "2026-12-15T09:30:00.000" (the milliseconds may be left out), a day of the calendar from 1601
// on; nullopt if the text is not such a time.
std::optional<LocalTime> ParseLocalTime(const std::string& text);
// "2026-12-15T09:30:00.000".
std::string LocalTimeText(const LocalTime& time);

}  // namespace sim::codecs
