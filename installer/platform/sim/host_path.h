// Host paths (mount folders, machine files, capture folders) are UTF-8 text in the machine and
// in the program, on every host. The file-system library would read a narrow string in the
// system's code page on Windows, so conversions to and from its paths go through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sim {

inline std::filesystem::path HostPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string HostPathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::string GenericHostPathText(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace sim
