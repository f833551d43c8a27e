#include "app/command_line.h"

#include "text/text.h"

namespace {

// Fields are the maximal runs of characters other than "|"; empty fields do not count.
std::vector<std::u16string_view> SplitFields(std::u16string_view argument) {
  std::vector<std::u16string_view> fields;
  size_t pos = 0;
  while (pos < argument.size()) {
    const size_t end = std::min(argument.find(u'|', pos), argument.size());
    if (end > pos) fields.push_back(argument.substr(pos, end - pos));
    pos = end + 1;
  }
  return fields;
}

}  // namespace

void CDriverCommandLineInfo::ParseParam(std::u16string_view param, bool /*isFlag*/, bool isLast) {
  const std::vector<std::u16string_view> fields = SplitFields(param);
  // An argument with no first field (just "/", or only separators) counts as an unknown switch.
  if (fields.empty())
    mUnknownSwitch = true;
  else if (text::EqualsIgnoreAsciiCase(fields[0], u"i"))
    mInstall = true;
  else if (text::EqualsIgnoreAsciiCase(fields[0], u"x"))
    mUninstall = true;
  else
    mUnknownSwitch = true;

  mPackageDir = fields.size() >= 3 ? std::u16string(fields[2]) : std::u16string();
  if (isLast) mValid = IsValid();
}

bool CDriverCommandLineInfo::IsValid() const {
  return !(mInstall && mUninstall) && !mUnknownSwitch;
}

void ParseCommandLine(const std::vector<std::u16string>& arguments, CDriverCommandLineInfo& info) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::u16string_view param = arguments[i];
    bool isFlag = false;
    if (!param.empty() && (param[0] == u'-' || param[0] == u'/')) {
      param.remove_prefix(1);
      isFlag = true;
    }
    info.ParseParam(param, isFlag, i + 1 == arguments.size());
  }
}
