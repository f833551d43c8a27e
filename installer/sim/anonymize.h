// --anonymize: a capture that tells nothing of whose PC it is. Serial numbers in device
// instance IDs, user names in paths and the host name are replaced by keyed hashes
// (HMAC-SHA-256 under a key the administrator gives, never one built in): the same input under
// the same key gives the same stand-in, so a fleet's captures still agree with one another,
// and no one without the key can test a guess. What the installer decides by (hardware IDs,
// classes, INF files, the tools) is left as it is, so the replay removes and deletes the same
// objects, under the stand-in names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/machine.h"

namespace fleet {

// The shortest key taken: a shorter one would let anyone who sees the stand-ins try keys.
inline constexpr size_t kMinimumKeyBytes = 16;

class Anonymizer {
 public:
  // `key` must hold at least kMinimumKeyBytes bytes (std::invalid_argument otherwise).
  explicit Anonymizer(std::string key);

  // A serial number's stand-in: 16 upper-case hexadecimal digits.
  std::u16string Serial(std::u16string_view serial) const;
  // A user name's stand-in: "user-" and 10 hexadecimal digits.
  std::u16string UserName(std::u16string_view name) const;
  // A host name's stand-in: "pc-" and 12 hexadecimal digits.
  std::string HostName(std::string_view host) const;

  // A device instance ID with its serial number replaced: the last part, when it is one the
  // device reported (no "&": Windows makes up the others from the port).
  std::u16string InstanceId(std::u16string_view instance_id) const;
  // A path or text with the user name after "\Users\" or "\Documents and Settings\" replaced
  // (the shared profiles Public, Default, Default User and All Users are no one's).
  std::u16string Text(std::u16string_view text) const;

 private:
  std::string Token(std::string_view kind, std::u16string_view text) const;
  std::string key_;
};

// Replaces them throughout the machine: devices, plugged hardware and their parents, the
// program's path, the current folder, PATH, file paths and link targets, mounted folders, registry
// texts.
void AnonymizeMachine(sim::Machine& machine, const Anonymizer& anonymizer);

// The capture's notes, with the same user names replaced, and the instance IDs of `devices`
// (the machine as read) by theirs.
std::vector<std::string> AnonymizeNotes(const std::vector<std::string>& notes,
                                        const std::vector<sim::Device>& devices,
                                        const Anonymizer& anonymizer);

}  // namespace fleet
