// A console for the Windows scenarios: starts a program on this program's console (a windowed
// program attaches to it, as to a command prompt), waits until a trigger file exists, sends the
// console's processes a console control event (Ctrl+C, the one Wine raises), and exits with the
// program's exit code once it has ended.
//   console_ctrl.exe <trigger file> <program> [arguments...]
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring quoted(const wchar_t* text) {
  std::wstring out = L"\"";
  out += text;
  out += L"\"";
  return out;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: console_ctrl <trigger file> <program> [arguments...]\n");
    return 2;
  }
  // A console of its own for the program to attach to: started by Wine from a shell whose
  // output goes to a file, this program has only a stand-in console that takes no events.
  FreeConsole();
  if (!AllocConsole()) {
    std::fwprintf(stderr, L"cannot make a console (error %lu)\n", GetLastError());
    return 2;
  }
  std::wstring command = quoted(argv[2]);
  for (int i = 3; i < argc; ++i) command += L" " + quoted(argv[i]);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fwprintf(stderr, L"cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  // This process ignores the event it sends (set after the start: a child would inherit it).
  SetConsoleCtrlHandler(nullptr, TRUE);
  while (GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0 && !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fwprintf(stderr, L"cannot send the event (error %lu)\n", GetLastError());
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
