// Stands in for a running Larkspan in the installer scenarios, copied over the installed
// larkspan.exe so that its file is in use as the program's is. It has what the installer looks
// for in a running Larkspan: a message-only window of class "LarkspanInstance", which lives until
// the process is about to end, and WM_CLOSE to it ends the process in order.
//   instance_standin.exe <record file> [--old]
// --old: a version from before that window: none, and it runs until it is ended from outside.
// The record file gets "started" once the window is there and "closed" when WM_CLOSE ended it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

const wchar_t* record_path = nullptr;

void record(const char* line) {
  FILE* file = _wfopen(record_path, L"a");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line);
  std::fclose(file);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    record("closed");
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: instance_standin <record file> [--old]\n");
    return 2;
  }
  record_path = argv[1];
  if (argc > 2 && std::wcscmp(argv[2], L"--old") == 0) {
    record("started");
    Sleep(INFINITE);
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"LarkspanInstance";
  if (RegisterClassW(&window_class) == 0 ||
      CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance,
                      nullptr) == nullptr) {
    std::fwprintf(stderr, L"cannot make the window (error %lu)\n", GetLastError());
    return 2;
  }
  record("started");
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  // As the program does: the window goes first, the process a moment later (its files stay in
  // use until then).
  Sleep(500);
  return 0;
}
