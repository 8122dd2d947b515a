// The one-run channel of a settings file: its key, one claim at a time, requests handed to the
// run that listens, what a crashed run leaves behind, and the start that claims or sends.
#include "os/instance_channel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "os/path_hash.h"
#include "support/fake_clock.h"
#include "support/held_elsewhere.h"
#include "support/temp_dir.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace larkspan::testing {
namespace {

namespace fs = std::filesystem;

// What a listening run was asked, from the channel's thread.
class Requests {
 public:
  InstanceChannel::Handler handler(bool take = true) {
    return [this, take](InstanceRequest request) {
      std::lock_guard guard(lock_);
      seen_.push_back(request);
      return take;
    };
  }
  std::vector<InstanceRequest> seen() const {
    std::lock_guard guard(lock_);
    return seen_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<InstanceRequest> seen_;
};

// A key of its own for each use, also across test processes: on Windows the channel's window
// is named after the key alone.
std::string fresh_key(const TempDir& dir) {
  static int counter = 0;
  return path_hash(dir / std::to_string(counter++));
}

class InstanceChannelTest : public ::testing::Test {
 protected:
  // Claims `key` in `folder` with `channel` and listens there, recording into `requests`.
  void claim_and_listen(const fs::path& folder, bool take = true) {
    ASSERT_EQ(channel.claim(folder, key, why), InstanceChannel::Claim::Claimed) << why;
    ASSERT_TRUE(channel.listen(requests.handler(take), why)) << why;
  }

  TempDir dir;
  const std::string key = fresh_key(dir);
  std::string why;
  InstanceChannel channel;
  Requests requests;
};

TEST_F(InstanceChannelTest, TheWordsReadBackAndNothingElseIsARequest) {
  for (const InstanceRequest request : {InstanceRequest::Raise, InstanceRequest::Quit}) {
    EXPECT_EQ(parse_instance_request(instance_request_word(request)), request);
  }
  EXPECT_EQ(instance_request_word(InstanceRequest::Raise), "raise");
  EXPECT_EQ(instance_request_word(InstanceRequest::Quit), "quit");
  for (const char* word : {"", "Raise", "raise\n", " quit", "quitx", "show"}) {
    EXPECT_FALSE(parse_instance_request(word).has_value()) << word;
  }
}

TEST_F(InstanceChannelTest, OneSettingsFileHasOneKeyHoweverItIsNamed) {
  const fs::path file = dir / "larkspan.ini";
  const std::string file_key = instance_key(file);
  EXPECT_EQ(file_key.size(), 8u);
  EXPECT_EQ(file_key, path_hash(fs::weakly_canonical(file)));
  EXPECT_EQ(instance_key(dir.path() / "sub" / ".." / "larkspan.ini"), file_key);
  EXPECT_EQ(instance_key(dir.path() / "." / "larkspan.ini"), file_key);
  EXPECT_NE(instance_key(dir / "other.ini"), file_key);
  // A relative name is taken from the working folder.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(instance_key("larkspan.ini"), file_key);
  fs::current_path(before);
}

TEST_F(InstanceChannelTest, OnlyOneObjectHoldsAKeyAtATime) {
  InstanceChannel& first = channel;
  InstanceChannel second;
  ASSERT_EQ(first.claim(dir / "run", key, why), InstanceChannel::Claim::Claimed) << why;
  EXPECT_TRUE(first.claimed());
  EXPECT_EQ(second.claim(dir / "run", key, why), InstanceChannel::Claim::HeldByAnother);
  EXPECT_FALSE(second.claimed());
  // Another key is another channel.
  InstanceChannel other;
  EXPECT_EQ(other.claim(dir / "run", fresh_key(dir), why), InstanceChannel::Claim::Claimed) << why;
  first.close();
  EXPECT_EQ(second.claim(dir / "run", key, why), InstanceChannel::Claim::Claimed) << why;

  // No folder for the lock: nothing to claim, and the reason.
  InstanceChannel nowhere;
  why.clear();
  EXPECT_EQ(nowhere.claim(fs::path(), key, why), InstanceChannel::Claim::Unavailable);
  EXPECT_FALSE(why.empty());
}

TEST_F(InstanceChannelTest, RequestsReachTheListeningRunInOrder) {
  ASSERT_EQ(channel.claim(dir.path(), key, why), InstanceChannel::Claim::Claimed) << why;
  // Claimed, not yet listening: a request finds nobody.
  EXPECT_FALSE(InstanceChannel::send(dir.path(), key, InstanceRequest::Raise, why));
  ASSERT_TRUE(channel.listen(requests.handler(), why)) << why;
  EXPECT_TRUE(channel.listening());

  EXPECT_TRUE(InstanceChannel::send(dir.path(), key, InstanceRequest::Raise, why)) << why;
  EXPECT_TRUE(InstanceChannel::send(dir.path(), key, InstanceRequest::Quit, why)) << why;
  EXPECT_TRUE(InstanceChannel::send(dir.path(), key, InstanceRequest::Raise, why)) << why;
  EXPECT_EQ(requests.seen(),
            (std::vector<InstanceRequest>{InstanceRequest::Raise, InstanceRequest::Quit, InstanceRequest::Raise}));
  // Another key reaches nobody.
  EXPECT_FALSE(InstanceChannel::send(dir.path(), fresh_key(dir), InstanceRequest::Raise, why));

  // Closed: nobody listens, and the key is free again.
  channel.close();
  EXPECT_FALSE(channel.listening());
  EXPECT_FALSE(InstanceChannel::send(dir.path(), key, InstanceRequest::Raise, why));
  EXPECT_EQ(requests.seen().size(), 3u);
  InstanceChannel next;
  EXPECT_EQ(next.claim(dir.path(), key, why), InstanceChannel::Claim::Claimed) << why;
#if !defined(_WIN32)
  EXPECT_FALSE(fs::exists(dir / ("instance-" + key + ".sock"))) << "the socket file goes with the channel";
#endif
}

TEST_F(InstanceChannelTest, ARequestTheRunDoesNotTakeIsNotAnswered) {
  claim_and_listen(dir.path(), false);
  EXPECT_FALSE(InstanceChannel::send(dir.path(), key, InstanceRequest::Raise, why));
  EXPECT_EQ(requests.seen(), std::vector<InstanceRequest>{InstanceRequest::Raise});
  // A channel that is not claimed does not listen.
  InstanceChannel unclaimed;
  EXPECT_FALSE(unclaimed.listen(requests.handler(), why));
}

TEST_F(InstanceChannelTest, AStartClaimsSendsOrGivesUpOnAHolderThatNeverAnswers) {
  FakeClock clock;
  InstanceChannel& first = channel;
  ASSERT_EQ(first.claim_or_send(dir.path(), key, InstanceRequest::Raise, clock, 3.0, why),
            InstanceChannel::Start::First)
      << why;
  EXPECT_EQ(clock.now(), 1000.0) << "the first start does not wait";

  // The holder is not listening yet: the second start tries for its patience, then gives up.
  InstanceChannel second;
  EXPECT_EQ(second.claim_or_send(dir.path(), key, InstanceRequest::Raise, clock, 3.0, why),
            InstanceChannel::Start::NoAnswer);
  EXPECT_GE(clock.now(), 1003.0);
  EXPECT_LT(clock.now(), 1003.2);
  EXPECT_FALSE(second.claimed());

  ASSERT_TRUE(first.listen(requests.handler(), why)) << why;
  const double before = clock.now();
  EXPECT_EQ(second.claim_or_send(dir.path(), key, InstanceRequest::Raise, clock, 3.0, why),
            InstanceChannel::Start::Sent)
      << why;
  EXPECT_EQ(clock.now(), before);
  EXPECT_EQ(requests.seen(), std::vector<InstanceRequest>{InstanceRequest::Raise});

  // A holder that ends while a start waits for it: the start claims the channel itself.
  first.close();
  ASSERT_EQ(first.claim(dir.path(), key, why), InstanceChannel::Claim::Claimed);
  FakeClock waiting_clock(FakeClock::Sleep::Waits);
  InstanceChannel third;
  std::string third_why;
  auto third_start = std::async(std::launch::async, [&] {
    return third.claim_or_send(dir.path(), key, InstanceRequest::Raise, waiting_clock, 3.0, third_why);
  });
  ASSERT_TRUE(waiting_clock.wait_for_waiting(1)) << "the start waits between its tries";
  first.close();
  waiting_clock.advance(0.05);
  EXPECT_EQ(third_start.get(), InstanceChannel::Start::First) << third_why;
  EXPECT_TRUE(third.claimed());
  EXPECT_LT(waiting_clock.now(), 1000.2);
}

#if !defined(_WIN32)
// A socket file at `path` with nobody behind it, as a crashed run leaves it.
void leave_stale_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));
}

TEST_F(InstanceChannelTest, ARunAfterACrashTakesTheChannelOver) {
  // A run in another process claims the channel and listens, and answers there.
  bool took = false;
  auto crashed = ChildHolder::start(
      [&] {
        auto* channel = new InstanceChannel;  // the child's, until it is killed
        std::string child_why;
        return channel->claim(dir.path(), key, child_why) == InstanceChannel::Claim::Claimed &&
               channel->listen([](InstanceRequest) { return true; }, child_why);
      },
      took);
  if (!crashed) GTEST_SKIP() << "no second process here";
  ASSERT_TRUE(took);
  EXPECT_EQ(channel.claim(dir.path(), key, why), InstanceChannel::Claim::HeldByAnother);
  EXPECT_TRUE(InstanceChannel::send(dir.path(), key, InstanceRequest::Raise, why)) << why;

  // It crashes: its socket file stays, and nothing answers there.
  crashed->kill();
  const fs::path socket_file = dir / ("instance-" + key + ".sock");
  ASSERT_TRUE(fs::exists(socket_file));
  EXPECT_FALSE(InstanceChannel::send(dir.path(), key, InstanceRequest::Raise, why));
  claim_and_listen(dir.path());
  EXPECT_TRUE(InstanceChannel::send(dir.path(), key, InstanceRequest::Quit, why)) << why;
  EXPECT_EQ(requests.seen(), std::vector<InstanceRequest>{InstanceRequest::Quit});
}

TEST_F(InstanceChannelTest, AStaleSocketFileIsReplacedAndALongFolderStillWorks) {
  // Deeper than a socket address holds (108 bytes on Linux, 104 on macOS).
  const fs::path deep = dir.path() / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(deep);
  for (const fs::path& folder : {dir.path(), deep}) {
    SCOPED_TRACE(folder.string());
    const std::string folder_key = fresh_key(dir);
    if (folder == dir.path()) leave_stale_socket(folder / ("instance-" + folder_key + ".sock"));
    InstanceChannel folder_channel;
    Requests folder_requests;
    ASSERT_EQ(folder_channel.claim(folder, folder_key, why), InstanceChannel::Claim::Claimed) << why;
#if defined(__linux__)
    ASSERT_TRUE(folder_channel.listen(folder_requests.handler(), why)) << why;
#else
    if (!folder_channel.listen(folder_requests.handler(), why)) {
      EXPECT_NE(why.find("too long"), std::string::npos) << why;
      continue;
    }
#endif
    EXPECT_TRUE(InstanceChannel::send(folder, folder_key, InstanceRequest::Raise, why)) << why;
    EXPECT_EQ(folder_requests.seen(), std::vector<InstanceRequest>{InstanceRequest::Raise});
    folder_channel.close();
    EXPECT_FALSE(fs::exists(folder / ("instance-" + folder_key + ".sock")));
  }
}
#endif

#if defined(_WIN32)
// What a program that ends every run does: WM_CLOSE to each window of the class. It asks for
// "quit", and the window stays until the run closes its channel.
TEST_F(InstanceChannelTest, WmCloseToTheChannelsWindowAsksToQuit) {
  claim_and_listen(dir.path());
  const std::wstring name = L"Larkspan " + std::wstring(key.begin(), key.end());
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"LarkspanInstance", name.c_str());
  ASSERT_NE(window, nullptr);
  DWORD_PTR result = 1;
  ASSERT_NE(SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 2000, &result), 0);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(requests.seen(), std::vector<InstanceRequest>{InstanceRequest::Quit});
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"LarkspanInstance", name.c_str()), window);
  channel.close();
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"LarkspanInstance", name.c_str()), nullptr);
}
#endif

}  // namespace
}  // namespace larkspan::testing
