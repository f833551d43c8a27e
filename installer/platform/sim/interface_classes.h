// The device-interface classes a machine file names, and the GUIDs the installer asks for them by.
#pragma once

#include "platform/port.h"

namespace sim {

struct InterfaceClass {
  const char* name;  // the machine file's name of the class
  port::GUID guid;
};

inline constexpr InterfaceClass kInterfaceClasses[] = {
    {"net", port::GUID_DEVINTERFACE_NET},
    {"modem", port::GUID_DEVINTERFACE_MODEM},
    {"comport", port::GUID_DEVINTERFACE_COMPORT},
    {"usb_device", port::GUID_DEVINTERFACE_USB_DEVICE},
    {"usb_hub", port::GUID_DEVINTERFACE_USB_HUB},
};

}  // namespace sim
