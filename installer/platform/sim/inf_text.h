// INF text as SetupAPI parses it, for the backend's own readers (the driver store).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/state.h"

namespace sim::backend {

// The text of an INF file as SetupAPI decodes it (UTF-16 with or without a byte-order mark,
// UTF-8 with one, else ANSI).
std::u16string DecodeInfText(const std::string& bytes);
// The sections and lines of an INF file, %strkey% tokens replaced; nullopt when SetupAPI would
// refuse the file.
std::optional<InfFile> ParseInfText(const std::string& bytes);
// The comma-separated fields of one line's value, blanks around each dropped; empty when the
// section or the line does not exist.
std::vector<std::u16string> InfLineFields(const InfFile& inf, std::u16string_view section,
                                          size_t line);

}  // namespace sim::backend
