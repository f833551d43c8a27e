// Small builders for the device trees of the device manager's tests.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "text/text.h"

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

}  // namespace fixtures
