/*
 * Defines GUID equality over all 16 bytes, which hold no padding.
 */
#include "platform/port.h"

#include <cstring>

namespace port {

bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace port
