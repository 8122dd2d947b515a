// The platform-free part of the one-run channel: its words, its key, the claim and the start.
// The socket and the window are in instance_channel_posix.cpp and instance_channel_windows.cpp.
#include "os/instance_channel.h"

#include <system_error>
#include <utility>

#include "os/path_hash.h"

namespace larkspan {

namespace {

// Translates requests to and from their words, hashes a settings path into a key, and drives the
// claim loop around the platform's send() and start_listening(). A successful claim() stores the
// folder and key that the listener is later built from, so listen() refuses to run before it. A
// start that finds the lock held sends its request instead, and repeats both until its deadline.
constexpr double RETRY_SECONDS = 0.05;

}  // namespace

std::string_view instance_request_word(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::Raise:
      return "raise";
    case InstanceRequest::Quit:
      return "quit";
  }
  return "";
}

// Compares with the words instance_request_word() gives, so both directions stay in step; a new
// request must join this list too. The match is exact: "raise" with a trailing byte gives nullopt.
std::optional<InstanceRequest> parse_instance_request(std::string_view word) {
  for (const InstanceRequest request : {InstanceRequest::Raise, InstanceRequest::Quit}) {
    if (word == instance_request_word(request)) return request;
  }
  return std::nullopt;
}

std::string instance_key(const std::filesystem::path& settings_file) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(settings_file, ec);
  if (ec) absolute = settings_file;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  // When links cannot be resolved, "." and ".." are still folded by text alone.
  return path_hash(ec ? absolute.lexically_normal() : resolved);
}

InstanceChannel::Claim InstanceChannel::claim(const std::filesystem::path& folder, std::string_view key,
                                              std::string& why) {
  // Gives up an earlier claim and its listener first, even one for this same key.
  close();
  switch (lock_.try_take(folder, "instance:" + std::string(key), why)) {
    case UnitLock::Result::Taken:
      folder_ = folder;
      key_ = key;
      return Claim::Claimed;
    case UnitLock::Result::InUse:
      return Claim::HeldByAnother;
    case UnitLock::Result::Unavailable:
      break;
  }
  return Claim::Unavailable;
}

bool InstanceChannel::listen(Handler handler, std::string& why) {
  if (!claimed()) {
    why = "the channel is not claimed";
    return false;
  }
  return listener_ != nullptr || start_listening(std::move(handler), why);
}

InstanceChannel::Start InstanceChannel::claim_or_send(const std::filesystem::path& folder, std::string_view key,
                                                      InstanceRequest request, const Clock& clock, double patience,
                                                      std::string& why) {
  const double deadline = clock.now() + patience;
  for (;;) {
    switch (claim(folder, key, why)) {
      case Claim::Claimed:
        return Start::First;
      case Claim::Unavailable:
        return Start::Unavailable;
      case Claim::HeldByAnother:
        if (send(folder, key, request, why)) return Start::Sent;
        break;
    }
    // Checked after an attempt, so a patience of 0 still tries once.
    if (clock.now() >= deadline) return Start::NoAnswer;
    clock.sleep_for(RETRY_SECONDS);
  }
}

}  // namespace larkspan
