#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace larkspan::testing {

// Runs `action`, which must not wait for anything. Past 5 s it is taken to be waiting in an
// open of a FIFO at `fifo`: the test fails, and opens of the FIFO's other end let it go.
inline void without_waiting(const std::filesystem::path& fifo, const std::string& what,
                            const std::function<void()>& action) {
  auto done = std::async(std::launch::async, action);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << what << " waited (for the other end of a FIFO?)";
  }
  while (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
#if !defined(_WIN32)
    // Both ends at once, so that an open for either end returns.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fd >= 0) ::close(fd);
#else
    (void)fifo;
#endif
  }
  done.get();
}

}  // namespace larkspan::testing
