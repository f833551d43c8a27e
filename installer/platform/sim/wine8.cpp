// Wine 8's answers where they differ from Windows' (the list is in wine8.h).
#include "platform/sim/wine8.h"

#include <limits>

#include "platform/sim/machine.h"
#include "platform/sim/state.h"

namespace sim::wine8 {

// Asks the innermost machine on every call, so nested scopes can differ; throws when none is
// installed.
bool Active() { return CurrentMachine().system.behaves_like == Platform::kWine8; }

// An engaged optional holding false is an answer, unlike nullopt, so callers must test for
// presence before reading the value.
std::optional<bool> SetupDiSetClassInstallParamsW() {
  if (!Active()) return std::nullopt;
  return false;  // a stub that sets no error
}

std::optional<bool> SetupDiCallClassInstaller(port::DWORD installFunction) {
  // Other install functions get the Windows behaviour even on a Wine machine.
  if (!Active() || installFunction != port::DIF_PROPERTYCHANGE) return std::nullopt;
  backend::SetError(port::ERROR_DI_DO_DEFAULT);
  return false;
}

std::optional<port::CONFIGRET> CM_Get_Device_ID_ExW() {
  if (!Active()) return std::nullopt;
  // Success with an untouched buffer: the caller sees whatever it held before the call.
  return port::CR_SUCCESS;  // nothing written
}

std::optional<port::CONFIGRET> CM_Locate_DevNodeW() {
  if (!Active()) return std::nullopt;
  return port::CR_FAILURE;
}

std::optional<port::CONFIGRET> CM_Reenumerate_DevNode() {
  if (!Active()) return std::nullopt;
  return port::CR_FAILURE;
}

std::optional<port::CONFIGRET> CM_Get_Child() {
  if (!Active()) return std::nullopt;
  return port::CR_SUCCESS;  // nothing written
}

std::optional<port::CONFIGRET> CM_Get_Sibling() {
  if (!Active()) return std::nullopt;
  return port::CR_FAILURE;
}

std::optional<InfError> InfWithoutSections(port::DWORD firstTextLine) {
  if (!Active()) return std::nullopt;
  return InfError{port::ERROR_EXPECTED_SECTION_NAME, firstTextLine};
}

std::optional<InfFieldLimits> InfLimits() {
  if (!Active()) return std::nullopt;
  // The maximum size_t means no second cut: a 600-character field shrinks to 511, then may grow
  // past that as tokens are replaced.
  return InfFieldLimits{511, std::numeric_limits<size_t>::max()};
}

}  // namespace sim::wine8
