// A simulated machine that answers as Wine 8 does.
//
// The simulator follows Windows. To compare it with lodestar64.exe run under Wine, a machine
// can be told to answer as Wine 8 does where Wine stubs a call the installer makes or answers
// it differently: its machine file says "behaves_like": "wine8" in "system" (the live reader
// sets it when it runs under Wine). This file and wine8.cpp are the one place that lists and
// implements what the switch changes; each call of the backend asks here first. The answers were
// measured under Wine 8.0:
//   SetupDiSetClassInstallParamsW       FALSE, the last error left as it was (a stub)
//   SetupDiCallClassInstaller           DIF_PROPERTYCHANGE fails with ERROR_DI_DO_DEFAULT
//   CM_Get_Device_ID_ExW                CR_SUCCESS, the buffer left as it was
//   CM_Locate_DevNodeW                  CR_FAILURE, the node not written
//   CM_Reenumerate_DevNode              CR_FAILURE
//   CM_Get_Child                        CR_SUCCESS, the child not written
//   CM_Get_Sibling                      CR_FAILURE
//   SetupOpenInfFileW                   a file with text but no section at all gives
//                                       ERROR_EXPECTED_SECTION_NAME at the first text line
//                                       (Windows: ERROR_WRONG_INF_STYLE)
//   INF fields                          cut to 511 characters as written, before %strkey%
//                                       tokens are replaced, and not cut after (Windows since
//                                       Vista: 4,095 characters, as written and replaced)
// What Wine does alike is not listed. CM_Setup_DevNode is not modelled: Wine ends the process
// that calls it.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/port.h"

namespace sim::wine8 {

// The machine installed now behaves like Wine 8.
bool Active();

// Each gives Wine 8's answer when the machine behaves like Wine 8, and nothing otherwise, in
// which case the call answers as Windows does.
std::optional<bool> SetupDiSetClassInstallParamsW();
std::optional<bool> SetupDiCallClassInstaller(port::DWORD installFunction);
std::optional<port::CONFIGRET> CM_Get_Device_ID_ExW();
std::optional<port::CONFIGRET> CM_Locate_DevNodeW();
std::optional<port::CONFIGRET> CM_Reenumerate_DevNode();
std::optional<port::CONFIGRET> CM_Get_Child();
std::optional<port::CONFIGRET> CM_Get_Sibling();

struct InfError {
  port::DWORD error = 0;
  port::DWORD line = 0;
};
// An INF file with text (first at `firstTextLine`) but no section at all.
std::optional<InfError> InfWithoutSections(port::DWORD firstTextLine);
// The longest INF field in characters, as written and with its %strkey% tokens replaced.
struct InfFieldLimits {
  size_t written = 0;
  size_t substituted = 0;
};
std::optional<InfFieldLimits> InfLimits();

}  // namespace sim::wine8
