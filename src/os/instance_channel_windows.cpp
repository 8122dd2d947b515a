// The one-run channel on Windows: a message-only window, with a message loop on a thread of its
// own.
#if defined(_WIN32)
#include <windows.h>

#include <future>
#include <system_error>
#include <thread>

#include "os/instance_channel.h"

namespace larkspan {

namespace {

// Serves requests through a hidden window whose name carries the key, so a later start finds it by
// name alone. start_listening() launches a thread that creates the window, reports the outcome
// through a promise and pumps messages; the window procedure passes each request to the handler on
// that thread. close() posts a stop message, joins the thread and only then releases the lock,
// while send() is the other run's side and needs no claim.
constexpr wchar_t WINDOW_CLASS[] = L"LarkspanInstance";
// Asks the channel's window to go, from close().
constexpr UINT STOP_MESSAGE = WM_APP + 1;
constexpr UINT ANSWER_WAIT_MS = 2000;
constexpr std::size_t MAX_WORD = 16;

std::string last_error_text() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category()).message();
}

// "Larkspan {key}"; the key is ASCII (hex digits).
std::wstring window_name(std::string_view key) {
  std::wstring name = L"Larkspan ";
  for (const char c : key) name += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return name;
}

}  // namespace

struct InstanceChannel::Listener {
  Handler handler;
  HWND window = nullptr;
  std::thread thread;

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Listener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_COPYDATA: {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // The length is bounded before the word is read. The word travels without a terminator, so
        // "raise" is 5 bytes; a sender that counted a trailing NUL would send 6 and match nothing.
        if (self == nullptr || data == nullptr || data->dwData != INSTANCE_COPYDATA_TAG || data->cbData > MAX_WORD) {
          return FALSE;
        }
        const std::optional<InstanceRequest> request =
            parse_instance_request(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
        return request && self->take(*request) ? TRUE : FALSE;
      }
      case WM_CLOSE:
        // A program that ends every run (an installer, say): end in order; the window itself
        // stays until the process is about to exit.
        if (self != nullptr) self->take(InstanceRequest::Quit);
        return 0;
      case STOP_MESSAGE:
        // Only the thread that created a window may destroy it, which is why close() posts a
        // message instead of calling this itself. WM_DESTROY follows, its quit message ends the
        // loop in serve(), and the join in close() returns.
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  // An exception must not travel through the window procedure into the system's dispatch code, so
  // a handler that throws counts as one that did not take the request.
  bool take(InstanceRequest request) {
    try {
      return handler(request);
    } catch (...) {
      return false;
    }
  }

  // The thread: makes the window, says how that went, then runs its messages until it goes.
  void serve(std::wstring name, std::promise<std::string> made) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Listener::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = WINDOW_CLASS;
    // The class is not unregistered when a listener ends, so a second listen in the same process
    // finds it already there and uses it.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      made.set_value("cannot register the window class: " + last_error_text());
      return;
    }
    window = CreateWindowExW(0, WINDOW_CLASS, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window == nullptr) {
      made.set_value("cannot make the channel's window: " + last_error_text());
      return;
    }
    // Messages that arrive during creation find no Listener here yet, hence the null checks in the
    // window procedure. The pointer stays valid because the thread is joined before the Listener
    // is freed.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    made.set_value("");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
};

InstanceChannel::InstanceChannel() = default;

InstanceChannel::~InstanceChannel() { close(); }

bool InstanceChannel::start_listening(Handler handler, std::string& why) {
  auto listener = std::make_unique<Listener>();
  listener->handler = std::move(handler);
  std::promise<std::string> made;
  std::future<std::string> outcome = made.get_future();
  listener->thread = std::thread(&Listener::serve, listener.get(), window_name(key_), std::move(made));
  // Waits until the thread has stored its window or failed, so close() can read the handle
  // afterwards without a lock.
  const std::string failure = outcome.get();
  if (!failure.empty()) {
    // A std::thread destroyed while still joinable ends the process, so it is joined before the
    // Listener goes.
    listener->thread.join();
    why = failure;
    return false;
  }
  listener_ = std::move(listener);
  return true;
}

void InstanceChannel::close() {
  if (listener_) {
    PostMessageW(listener_->window, STOP_MESSAGE, 0, 0);
    // Must not be reached from the handler, which runs on the thread being joined.
    listener_->thread.join();
    listener_.reset();
  }
  // Released last, so that a run able to claim the key no longer finds this window under the same
  // name.
  lock_.release();
}

bool InstanceChannel::send(const std::filesystem::path& /*folder*/, std::string_view key, InstanceRequest request,
                           std::string& why) {
  const std::wstring name = window_name(key);
  // Message-only windows are found only by searching under HWND_MESSAGE.
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, WINDOW_CLASS, name.c_str());
  if (window == nullptr) {
    why = "no window of another run answers";
    return false;
  }
  // The start the user made may hand the foreground on to the run it asks to come forward.
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != 0) AllowSetForegroundWindow(process);
  const std::string_view word = instance_request_word(request);
  COPYDATASTRUCT data{};
  data.dwData = INSTANCE_COPYDATA_TAG;
  data.cbData = static_cast<DWORD>(word.size());
  data.lpData = const_cast<char*>(word.data());
  DWORD_PTR result = FALSE;
  // Sent rather than posted, since the data need only live for the call. A zero return means
  // failure or timeout, and `result` holds the handler's verdict, so both are tested.
  if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, ANSWER_WAIT_MS,
                          &result) == 0 ||
      result != TRUE) {
    why = "the other run did not take the request";
    return false;
  }
  return true;
}

}  // namespace larkspan
#endif
