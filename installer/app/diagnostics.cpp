/*
 * Hands text to the platform layer, dropping null or empty debug messages before that.
 */
#include "app/diagnostics.h"

#include "platform/port.h"

namespace app {

void WriteOutput(std::string_view utf8) { port::WriteStandardOutput(utf8); }

}  // namespace app

void cDebugLogger::Log(const char16_t* text) {
  if (text == nullptr || text[0] == u'\0') return;
  port::OutputDebugStringW(text);
}
