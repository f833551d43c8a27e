// The command-line parser on arbitrary arguments: the input is UTF-16LE text, one argument per
// line. Besides not crashing, a valid command line must name exactly one action and the package
// folder must be one whole field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::u16string> arguments(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == u'\n') {
      arguments.emplace_back();
    } else {
      arguments.back() += unit;
    }
  }

  CDriverCommandLineInfo info;
  ParseCommandLine(arguments, info);
  if (info.mValid != info.IsValid()) __builtin_trap();
  if (info.mValid && info.mInstall == info.mUninstall) __builtin_trap();
  if (info.mPackageDir.find(u'|') != std::u16string::npos) __builtin_trap();
  return 0;
}
