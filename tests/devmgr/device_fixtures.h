// Small builders for the device trees of the device manager's tests.
#pragma once

#include <string>
#include <vector>

#include "app/text.h"
#include "platform/sim/machine.h"

namespace fixtures {

inline sim::Device Node(uint32_t devinst, std::u16string instanceId, std::u16string parent = u"",
                        std::vector<std::string> interfaces = {}) {
  sim::Device device;
  device.devinst = devinst;
  device.devinst_given = true;
  device.instance_id = std::move(instanceId);
  device.parent = std::move(parent);
  device.interfaces = std::move(interfaces);
  return device;
}

// A call of the port that fails with `error` whatever its argument.
inline sim::Fault CallFault(std::string call, uint32_t error) {
  sim::Fault fault;
  fault.call = std::move(call);
  fault.error = error;
  return fault;
}

inline std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const std::u16string& line : lines) out.push_back(text::ToUtf8(line));
  return out;
}

}  // namespace fixtures
