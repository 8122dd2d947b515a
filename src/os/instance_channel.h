#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "os/unit_lock.h"

namespace larkspan {

// What a later start asks of the run that holds a settings file's channel: "raise" (bring the
// window to the front) or "quit" (end in order, as the window's Quit does).
enum class InstanceRequest { Raise, Quit };

// The words on the channel.
std::string_view instance_request_word(InstanceRequest request);
std::optional<InstanceRequest> parse_instance_request(std::string_view word);

// The channel's key for a settings file: the hash of its absolute path, with "." and ".." and
// symbolic links resolved as far as the path exists.
std::string instance_key(const std::filesystem::path& settings_file);

// One run per settings file. The first run claims the channel of the file's key and, once it
// listens, takes requests on a thread of its own; a later start finds it and sends one. The
// claim is a lock in the lock folder (see UnitLock), so whatever a crashed run left is taken
// over by the next claim.
// POSIX: a Unix domain socket "instance-{key}.sock" in the same folder (only its owner may
// connect); a request is its word and a line feed, answered with "ok" and a line feed once the
// handler has taken it.
// Windows: a message-only window of class "LarkspanInstance" named "Larkspan {key}", on the
// channel's thread with a message loop of its own. WM_COPYDATA carries the word (dwData
// INSTANCE_COPYDATA_TAG) and returns TRUE once the handler has taken it; WM_CLOSE asks for
// "quit" (and returns 0 whatever the handler says). The window stays until close(), so that a
// program that waits for every window of the class to go sees the run go only when it is about
// to exit.
class InstanceChannel {
 public:
  enum class Claim { Claimed, HeldByAnother, Unavailable };
  // How a start went: this run holds the channel (First), the run holding it took the request
  // (Sent), the holder never answered (NoAnswer), or there is no channel to use (Unavailable).
  enum class Start { First, Sent, NoAnswer, Unavailable };
  // Takes a request: true once it is taken, false to leave the sender unanswered (so that it
  // tries again, and may claim the channel itself once this run has given it up).
  using Handler = std::function<bool(InstanceRequest)>;

  static constexpr unsigned long INSTANCE_COPYDATA_TAG = 0x4C4B5250;  // "LKRP"

  InstanceChannel();
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Tries, without waiting, to claim `key` in `folder` (created when missing). Claimed: this
  // object holds it until close(); requests wait for listen(). HeldByAnother: another run (or
  // another object) holds it, and send() reaches it once it listens. Unavailable: `why` says why.
  Claim claim(const std::filesystem::path& folder, std::string_view key, std::string& why);
  // Claims `key`, or, when another run holds it, hands it `request`: as long as the holder does
  // not answer (it is starting, or ending and about to give the claim up) both are tried again
  // every 50 ms for up to `patience` seconds on `clock`.
  Start claim_or_send(const std::filesystem::path& folder, std::string_view key, InstanceRequest request,
                      const Clock& clock, double patience, std::string& why);
  // Takes requests from now on, calling `handler` on the channel's thread, one at a time; false,
  // with `why`, when it cannot. Only once claimed.
  bool listen(Handler handler, std::string& why);
  bool claimed() const { return lock_.held(); }
  bool listening() const { return listener_ != nullptr; }
  // Stops taking requests and gives the claim up (the socket file goes with it).
  void close();

  // Hands `request` to the run that holds `key` in `folder`, waiting at most 2 s for it to be
  // taken; false, with `why`, when nobody listens or nobody answered.
  static bool send(const std::filesystem::path& folder, std::string_view key, InstanceRequest request,
                   std::string& why);

 private:
  struct Listener;  // the platform's socket or window, and the thread that serves it

  // listen() once claimed and not yet listening: the platform's part.
  bool start_listening(Handler handler, std::string& why);

  UnitLock lock_;
  std::filesystem::path folder_;
  std::string key_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace larkspan
