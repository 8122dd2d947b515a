#include "core/platform.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace larkspan {

std::filesystem::path get_app_dir() {
  std::error_code ec;
#if defined(_WIN32)
  std::vector<wchar_t> buffer(32768);
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n > 0) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
#elif defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
    return std::filesystem::weakly_canonical(std::filesystem::path(buffer.data()), ec).parent_path();
  }
#else
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
#endif
  return std::filesystem::current_path(ec);
}

bool install_sigint_handler(void (*handler)(int)) { return std::signal(SIGINT, handler) != SIG_ERR; }

bool ignore_sigint() { return std::signal(SIGINT, SIG_IGN) != SIG_ERR; }

void clear_console() {
#if defined(_WIN32)
  const int status = std::system("cls");
#else
  const int status = std::system("clear");
#endif
  (void)status;
}

}  // namespace larkspan
