// Stands in for a running Larkspan of an older version in the installer scenarios, copied over
// the installed larkspan.exe so that its file is in use as the program's is. Such a version has
// no instance window that the installer could ask to end it: this program has none either, and
// runs until it is ended from outside.
//   older_larkspan.exe <started file>
// The started file is written once it runs.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: older_larkspan <started file>\n");
    return 2;
  }
  FILE* started = _wfopen(argv[1], L"w");
  if (started == nullptr) {
    std::fwprintf(stderr, L"cannot write %ls\n", argv[1]);
    return 2;
  }
  std::fclose(started);
  Sleep(INFINITE);
  return 0;
}
