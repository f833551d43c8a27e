// The installer's command line: one switch, "i" (install) or "x" (remove), optionally followed
// inside the same argument by "|"-separated fields, the third naming the package folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CDriverCommandLineInfo {
 public:
  virtual ~CDriverCommandLineInfo() = default;

  // Called once per argument, after one leading "-" or "/" was removed. isFlag is not looked
  // at: an argument means the same with or without its leading "-" or "/".
  virtual void ParseParam(std::u16string_view param, bool isFlag, bool isLast);
  virtual bool IsValid() const;
  std::u16string GetPackageDir() const { return mPackageDir; }

  bool mValid = false;
  bool mInstall = false;
  bool mUninstall = false;
  bool mUnknownSwitch = false;
  std::u16string mPackageDir;
};

// Hands every argument to the parser the way the application framework does: one leading "-" or
// "/" removed (isFlag is then true), isLast set for the last argument.
void ParseCommandLine(const std::vector<std::u16string>& arguments, CDriverCommandLineInfo& info);
