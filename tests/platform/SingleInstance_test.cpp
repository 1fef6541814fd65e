/*
 * Checks the hand-off of word lists over a Unix socket: a TInstanceListener serves a path,
 * SendToRunningInstance connects to it and returns true once the receiver has taken the words.
 * Both ends run in the one test process, and TInbox gathers under a lock what the listener's
 * callback delivers. Each test works in a temporary folder of its own, where dead and silent
 * sockets are made by hand. Of several listeners on one path the first holds the well-known name,
 * the others serve names derived from it.
 */
#include "platform/SingleInstance.h"

#include "platform/UniqueFd.h"

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace rvn {
namespace {

using namespace std::chrono_literals;

// For hand-offs that must succeed: these tests are not about time, and a loaded
// machine may take longer than the real half second.
constexpr auto Patient = 10s;

// Collects what a listener receives.
class TInbox {
  public:
    // The function keeps a pointer to this inbox, so the inbox must outlive the listener; the
    // tests declare it first, as locals are destroyed in reverse order.
    TInstanceListener::TReceiveFunc Receiver() {
        return [this](std::vector<std::string> words) {
            std::lock_guard guard(lock_);
            handOffs_.push_back(std::move(words));
            changed_.notify_all();
        };
    }
    // Returns a copy of the list once `count` hand-offs are in, or whatever is there after ten
    // seconds: a timeout is no failure here, so the caller has to check the result. With a count
    // of 0 the condition holds at once, which makes the call a look at the present state.
    std::vector<std::vector<std::string>> WaitFor(size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, 10s, [&] { return handOffs_.size() >= count; });
        return handOffs_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> handOffs_;
};

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = test::MakeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string SocketPath() const { return dir_ + "/ravelin.sock"; }
    // A socket bound at SocketPath() that nobody serves.
    TUniqueFd BindBareSocket() const {
        // Closing the descriptor does not unlink the file that bind made, so a caller that drops
        // the result is left with a stale socket file.
        TUniqueFd bare(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, SocketPath().c_str());
        EXPECT_EQ(::bind(bare.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return bare;
    }

    std::string dir_;
};

TEST_F(SingleInstanceTest, SocketLiesInTheRuntimeFolder) {
    test::TEnvScope runtime("XDG_RUNTIME_DIR", dir_);
    EXPECT_EQ(InstanceSocketPath(), SocketPath());
    // A runtime folder that does not exist is passed over for /tmp, which users share; the user id
    // in the name keeps them apart.
    runtime.Set(dir_ + "/missing");
    EXPECT_EQ(InstanceSocketPath(), "/tmp/ravelin-" + std::to_string(::getuid()) + ".sock");
}

TEST_F(SingleInstanceTest, ListenerReceivesTheWordsInOrder) {
    TInbox inbox;
    TInstanceListener listener(inbox.Receiver(), SocketPath());
    ASSERT_TRUE(listener.Listening()) << listener.LastError();
    // Blanks, non-ASCII letters and an empty word: a transfer that split at blanks or dropped
    // empty words would not give back an equal list.
    const std::vector<std::string> words = {"/v/my clip.avi", "/v/Ünïcödé 名前.mp4", "", "http://host/a b"};
    EXPECT_TRUE(SendToRunningInstance(words, SocketPath(), Patient));
    EXPECT_EQ(inbox.WaitFor(1), std::vector<std::vector<std::string>>{words});
}

TEST_F(SingleInstanceTest, EveryHandOffArrivesWhenSendersComeAtOnce) {
    TInbox inbox;
    TInstanceListener listener(inbox.Receiver(), SocketPath());
    ASSERT_TRUE(listener.Listening()) << listener.LastError();
    constexpr int Senders = 8;
    std::vector<std::thread> senders;
    std::atomic<int> acknowledged{0};
    for (int i = 0; i < Senders; ++i)
        senders.emplace_back([&, i] {
            if (SendToRunningInstance({"/f" + std::to_string(i), "/g" + std::to_string(i)}, SocketPath(),
                                      Patient))
                ++acknowledged;
        });
    for (std::thread& sender : senders)
        sender.join();
    EXPECT_EQ(acknowledged, Senders);
    const auto handOffs = inbox.WaitFor(Senders);
    ASSERT_EQ(handOffs.size(), size_t{Senders});
    for (const auto& words : handOffs) {
        ASSERT_EQ(words.size(), 2u);
        // Sender 3 gives "/f3" and "/g3"; without the first two characters both must read "3".
        EXPECT_EQ(words[0].substr(2), words[1].substr(2)) << "the words of one hand-off stay together";
    }
}

TEST_F(SingleInstanceTest, WithoutListenerTheSenderAnswersFalse) {
    EXPECT_FALSE(SendToRunningInstance({"/a"}, SocketPath()));
}

TEST_F(SingleInstanceTest, ReceiverThatNeverAnswersCountsAsNone) {
    // A socket that accepts connections into its queue but never reads them.
    const TUniqueFd silent = BindBareSocket();
    // The kernel completes a connect while the backlog has room, without any accept call, so the
    // sender gets past connecting and has to give up on the missing answer by itself.
    ASSERT_EQ(::listen(silent.Get(), 4), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendToRunningInstance({"/a"}, SocketPath()));
    // Half a second by design; the margin only keeps a loaded machine from failing the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(SingleInstanceTest, ReceiverThatFailsLeavesTheSenderUnanswered) {
    // An exception in the receiver must neither end the process nor be answered as a success.
    TInstanceListener listener([](std::vector<std::string>) { throw std::runtime_error("queue closed"); },
                               SocketPath());
    ASSERT_TRUE(listener.Listening());
    EXPECT_FALSE(SendToRunningInstance({"/a"}, SocketPath(), Patient));
}

TEST_F(SingleInstanceTest, ASecondListenerTakesASocketOfItsOwnAndTheFirstKeepsTheWellKnownOne) {
    TInbox inbox;
    TInstanceListener first(inbox.Receiver(), SocketPath());
    ASSERT_TRUE(first.Listening());
    TInbox other;
    TInstanceListener second(other.Receiver(), SocketPath());
    ASSERT_TRUE(second.Listening()) << second.LastError();
    EXPECT_EQ(first.SocketPath(), SocketPath());
    // rfind with position 0 matches only at the start, so this tests the prefix: the well-known
    // path, the process id and a dot, with the rest of the name left open.
    EXPECT_EQ(second.SocketPath().rfind(SocketPath() + "." + std::to_string(::getpid()) + ".", 0), 0u)
        << second.SocketPath();
    EXPECT_TRUE(SendToRunningInstance({"/a"}, SocketPath(), Patient));
    EXPECT_EQ(inbox.WaitFor(1).size(), 1u);
    EXPECT_TRUE(other.WaitFor(0).empty());
}

// Whichever instance closes, a later hand-off reaches one that is still open,
// also when several are.
TEST_F(SingleInstanceTest, WhenTheFirstListenerEndsTheHandOffReachesAnother) {
    auto first = std::make_unique<TInstanceListener>([](std::vector<std::string>) {}, SocketPath());
    TInbox second, third;
    TInstanceListener secondListener(second.Receiver(), SocketPath());
    TInstanceListener thirdListener(third.Receiver(), SocketPath());
    ASSERT_TRUE(first->Listening() && secondListener.Listening() && thirdListener.Listening());
    // Takes the well-known socket away, so the sender can only get through by finding one of the
    // two listeners that serve names of their own.
    first.reset();
    EXPECT_TRUE(SendToRunningInstance({"/v/clip.mp4"}, SocketPath(), Patient));
    // Does not wait: it relies on the receiver having run before the sender gets its true. Which
    // of the two is chosen stays open, so only the sum is checked.
    const size_t received = second.WaitFor(0).size() + third.WaitFor(0).size();
    EXPECT_EQ(received, 1u) << "one instance takes the files, once";
    // The well-known name is free again: the next instance takes it.
    TInbox fourth;
    TInstanceListener fourthListener(fourth.Receiver(), SocketPath());
    EXPECT_EQ(fourthListener.SocketPath(), SocketPath());
    EXPECT_TRUE(SendToRunningInstance({"/v/next.mp4"}, SocketPath(), Patient));
    EXPECT_EQ(fourth.WaitFor(1), (std::vector<std::vector<std::string>>{{"/v/next.mp4"}}));
}

// A socket of its own left by an instance that died (a crash, SIGKILL) is
// removed by the next sender; one of a living process is left alone.
TEST_F(SingleInstanceTest, TheOwnSocketOfADeadInstanceIsRemoved) {
    const pid_t child = test::ForkChild([] { return 0; });
    ASSERT_GT(child, 0);
    // Until it is waited for, an ended child still exists as a zombie and its id would not yet
    // count as dead.
    ASSERT_EQ(test::WaitChild(child), 0);
    const std::string dead = SocketPath() + "." + std::to_string(child) + ".0";
    const std::string living = SocketPath() + "." + std::to_string(::getpid()) + ".99";
    for (const std::string& path : {dead, living}) {
        TUniqueFd bare(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(::bind(bare.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } // closed: the files stay, nobody listens
    EXPECT_FALSE(SendToRunningInstance({"/a"}, SocketPath()));
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(living));
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsReplaced) {
    BindBareSocket(); // closed at once: the file stays, nobody listens
    TInbox inbox;
    // Binding to a path that exists fails, so the listener has to clear the stale file away before
    // it can take the name.
    TInstanceListener listener(inbox.Receiver(), SocketPath());
    ASSERT_TRUE(listener.Listening()) << listener.LastError();
    EXPECT_TRUE(SendToRunningInstance({"/a"}, SocketPath(), Patient));
}

TEST_F(SingleInstanceTest, ListenerRemovesItsSocketWhenItEnds) {
    std::string own;
    {
        TInstanceListener listener([](std::vector<std::string>) {}, SocketPath());
        TInstanceListener second([](std::vector<std::string>) {}, SocketPath());
        // Noted while the second listener lives, to be looked up after both have ended.
        own = second.SocketPath();
        EXPECT_TRUE(std::filesystem::exists(own));
    }
    EXPECT_FALSE(std::filesystem::exists(SocketPath()));
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_FALSE(SendToRunningInstance({"/a"}, SocketPath()));
}

} // namespace
} // namespace rvn
