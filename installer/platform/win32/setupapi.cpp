// setupapi: device lists, device properties, the class installer and INF files, forwarded
// unchanged. The parent window is always null.
#include "platform/win32/native.h"

namespace port {

using ::win32::OutDword;
using ::win32::OutParam;
using ::win32::Wide;

namespace {

// Carries device and INF work to setupapi. A device set is obtained or created, its devices are
// enumerated or opened into SP_DEVINFO_DATA, properties and install parameters are read or set
// through that pair, and the set is destroyed last. An INF file is opened, searched for a line,
// read and closed. The Native overloads only retype pointers, so null stays null and Windows
// writes straight into the caller's structure.
const ::GUID* Native(const GUID* guid) { return reinterpret_cast<const ::GUID*>(guid); }
::SP_DEVINFO_DATA* Native(SP_DEVINFO_DATA* data) {
  return reinterpret_cast<::SP_DEVINFO_DATA*>(data);
}

}  // namespace

// Failure is INVALID_HANDLE_VALUE, not null; a good set is released with
// SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, const char16_t* enumerator, DWORD flags) {
  return ::SetupDiGetClassDevsW(Native(classGuid), Wide(enumerator), nullptr, flags);
}

// Given an existing deviceInfoSet, Windows adds the devices to it and returns that same handle, so
// it is destroyed once. A null machineName means this computer.
HDEVINFO SetupDiGetClassDevsExW(const GUID* classGuid, const char16_t* enumerator, DWORD flags,
                                HDEVINFO deviceInfoSet, const char16_t* machineName) {
  return ::SetupDiGetClassDevsExW(Native(classGuid), Wide(enumerator), nullptr, flags,
                                  deviceInfoSet, Wide(machineName), nullptr);
}

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid) {
  return ::SetupDiCreateDeviceInfoList(Native(classGuid), nullptr);
}

bool SetupDiOpenDeviceInfoW(HDEVINFO set, const char16_t* instanceId, DWORD openFlags,
                            SP_DEVINFO_DATA* data) {
  return ::SetupDiOpenDeviceInfoW(set, Wide(instanceId), nullptr, openFlags, Native(data)) != FALSE;
}

// Indexes start at 0; false with ERROR_NO_MORE_ITEMS marks the end. The caller sets cbSize in data
// first.
bool SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data) {
  return ::SetupDiEnumDeviceInfo(set, index, Native(data)) != FALSE;
}

bool SetupDiGetDeviceInfoListDetailW(HDEVINFO set, SP_DEVINFO_LIST_DETAIL_DATA_W* detail) {
  return ::SetupDiGetDeviceInfoListDetailW(
             set, reinterpret_cast<::SP_DEVINFO_LIST_DETAIL_DATA_W*>(detail)) != FALSE;
}

// Sizes are in bytes: the text USB needs 8, three characters and a terminator. A buffer that is
// too small returns false, yet requiredSize is still filled in for a second call.
bool SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regDataType, uint8_t* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
  OutDword type(regDataType);
  OutDword required(requiredSize);
  return ::SetupDiGetDeviceRegistryPropertyW(set, Native(data), property, type.Get(), buffer,
                                             bufferSize, required.Get()) != FALSE;
}

bool SetupDiSetClassInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                   const SP_CLASSINSTALL_HEADER* params, DWORD paramsSize) {
  // The parameters are only read; the Windows declaration lacks the const.
  auto* header = const_cast<::SP_CLASSINSTALL_HEADER*>(
      reinterpret_cast<const ::SP_CLASSINSTALL_HEADER*>(params));
  // paramsSize covers the whole structure, 20 bytes for SP_PROPCHANGE_PARAMS, while cbSize in the
  // header covers only the header's 8. Set the parameters before SetupDiCallClassInstaller runs
  // the matching function.
  return ::SetupDiSetClassInstallParamsW(set, Native(data), header, paramsSize) != FALSE;
}

bool SetupDiCallClassInstaller(DWORD installFunction, HDEVINFO set, SP_DEVINFO_DATA* data) {
  return ::SetupDiCallClassInstaller(installFunction, set, Native(data)) != FALSE;
}

bool SetupDiGetDeviceInstallParamsW(HDEVINFO set, SP_DEVINFO_DATA* data,
                                    SP_DEVINSTALL_PARAMS_W* params) {
  return ::SetupDiGetDeviceInstallParamsW(
             set, Native(data), reinterpret_cast<::SP_DEVINSTALL_PARAMS_W*>(params)) != FALSE;
}

bool SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  return ::SetupDiDestroyDeviceInfoList(set) != FALSE;
}

HINF SetupOpenInfFileW(const char16_t* path, const char16_t* infClass, DWORD infStyle,
                       DWORD* errorLine) {
  // Windows declares this output as UINT, not DWORD, so OutDword would give a pointer of the wrong
  // type.
  OutParam<::UINT, DWORD> line(errorLine);
  // Failure is INVALID_HANDLE_VALUE, not null.
  return ::SetupOpenInfFileW(Wide(path), Wide(infClass), infStyle, line.Get());
}

bool SetupFindFirstLineW(HINF inf, const char16_t* section, const char16_t* key,
                         INFCONTEXT* context) {
  return ::SetupFindFirstLineW(inf, Wide(section), Wide(key),
                               reinterpret_cast<::INFCONTEXT*>(context)) != FALSE;
}

// Windows takes the line from context, or from inf, section and key when context is null. Here
// bufferSize counts characters, unlike the byte sizes of device properties.
bool SetupGetLineTextW(INFCONTEXT* context, HINF inf, const char16_t* section, const char16_t* key,
                       char16_t* buffer, DWORD bufferSize, DWORD* requiredSize) {
  OutDword required(requiredSize);
  return ::SetupGetLineTextW(reinterpret_cast<::INFCONTEXT*>(context), inf, Wide(section),
                             Wide(key), Wide(buffer), bufferSize, required.Get()) != FALSE;
}

void SetupCloseInfFile(HINF inf) { ::SetupCloseInfFile(inf); }

}  // namespace port
