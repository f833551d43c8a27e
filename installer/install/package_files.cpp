// Finding the driver package's INF files in the package folder.
#include "devmgr/device_manager.h"
#include "text/text.h"

namespace {

// A file Windows cannot tell about (other than by its absence) is reported; it counts as missing.
bool FileExists(const std::u16string& path) {
  if (port::GetFileAttributesW(path.c_str()) != port::INVALID_FILE_ATTRIBUTES) return true;
  const port::DWORD error = port::GetLastError();
  if (error != port::ERROR_FILE_NOT_FOUND && error != port::ERROR_PATH_NOT_FOUND)
    diag::ReportRefusal("GetFileAttributes", path, error, diag::Step::kBestEffort);
  return false;
}

}  // namespace

bool cDeviceManager::LocateDriverFiles(const std::u16string& packageDir) {
  mPackageDir = text::TrimWhiteSpace(packageDir);

  std::u16string folder = mPackageDir;
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  auto compose = [&](const char16_t* baseName) {
    return folder + baseName + mDriverSuffix + u".inf";
  };
  const std::u16string serial = compose(u"vxser");
  const std::u16string modem = compose(u"vxmdm");
  const std::u16string filter = compose(u"vxfilter");
  const std::u16string wwan = compose(u"vxwwan");

  if (!FileExists(serial)) {
    mLogger->Log(u"Unable to locate serial INF file");
    return false;
  }
  if (!FileExists(modem)) {
    mLogger->Log(u"Unable to locate modem INF file");
    return false;
  }
  if (!FileExists(filter)) mLogger->Log(u"Unable to locate filter INF file");
  // The WWAN file's message names the network INF, as the package's users know it.
  if (!FileExists(wwan)) {
    mLogger->Log(u"Unable to locate network INF file");
    return false;
  }

  mWwanInfPath = wwan;
  mNetInfPath = compose(u"vxnet");
  mSerialInfPath = serial;
  mModemInfPath = modem;
  mFilterInfPath = filter;
  mDiagBusInfPath = compose(u"vxdbusb");
  mWinUsbInfPath = compose(u"android_winusb");
  return true;
}
