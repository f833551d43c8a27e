#include "sim/fleet_capture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/sim/host_path.h"

namespace fleet {

std::string PerPcFolderName(const std::string& host, const sim::LocalTime& time) {
  std::string name;
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    name += plain ? c : '_';
  }
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "pc" + name;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "-%04d%02d%02d-%02d%02d%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return name + stamp;
}

Key ReadKey(const std::optional<std::string>& key_file) {
  Key key;
  if (key_file) {
    errno = 0;
    std::ifstream in(sim::HostPath(*key_file), std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    if (!in || in.bad()) {
      key.problem = *key_file + ": cannot be read: " +
                    (errno != 0 ? std::strerror(errno) : "the stream reported an error");
      return key;
    }
    key.bytes = bytes.str();
    // A key file written by echo or an editor ends in a line end that is no part of the key.
    if (key.bytes.ends_with("\r\n")) {
      key.bytes.resize(key.bytes.size() - 2);
    } else if (key.bytes.ends_with("\n")) {
      key.bytes.pop_back();
    }
    return key;
  }
  const char* variable = std::getenv(kKeyVariable);
  if (variable == nullptr || *variable == '\0') {
    key.problem =
        std::string("--anonymize needs a key: --key-file FILE or the variable ") + kKeyVariable;
    return key;
  }
  key.bytes = variable;
  return key;
}

}  // namespace fleet
