// Imports cfgmgr32.dll at load time, as the installer must not: the Wine suite's control that a
// cfgmgr32.dll planted beside a program is loaded from there. It only prints the address the
// import was bound to; it calls nothing.
#include <windows.h>
// After windows.h, which it builds on.
#include <cfgmgr32.h>

#include <cstdio>

int main() {
  std::printf("%p\n", reinterpret_cast<void*>(&CM_Get_Child));
  return 0;
}
