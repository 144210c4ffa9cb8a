// Fork handlers registered once, at load or by a later call when the C
// library had no memory for them: a failed registration is tried again, many
// threads at once register once, and a child forked while a thread of its
// parent registers neither waits for that thread nor registers twice. Each
// test has registrars of its own standing in for pthread_atfork, and so
// registration state of its own.
#include "Core/ForkHandlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace keltexture;

namespace
{

void Nothing() {}

// The exit status of a forked child that ran body(), or -1 when it did not
// end normally within a few seconds.
template <class Body>
int InForkedChild(const Body& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    for (int waited = 0; waited < 500; ++waited)
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::atomic<int> retryCalls{0};
std::atomic<bool> retryFails{true};
int RetryRegistrar(ForkHandler, ForkHandler, ForkHandler)
{
    ++retryCalls;
    return retryFails ? ENOMEM : 0;
}

TEST(ForkHandlers, AFailedRegistrationIsTriedAgainByTheNextCallAndASuccessfulOneNever)
{
    using Handlers = ForkHandlers<nullptr, nullptr, Nothing, RetryRegistrar>;
    EXPECT_FALSE(Handlers::Register());
    EXPECT_FALSE(Handlers::Register());
    EXPECT_FALSE(Handlers::Registered());
    EXPECT_EQ(retryCalls, 2);
    retryFails = false;
    EXPECT_TRUE(Handlers::Register());
    EXPECT_TRUE(Handlers::Register());
    EXPECT_TRUE(Handlers::Registered());
    EXPECT_EQ(retryCalls, 3);
}

std::atomic<int> racingCalls{0};
int SlowRegistrar(ForkHandler, ForkHandler, ForkHandler)
{
    ++racingCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

TEST(ForkHandlers, ThreadsThatRegisterAtOnceRegisterOnce)
{
    using Handlers = ForkHandlers<nullptr, nullptr, Nothing, SlowRegistrar>;
    constexpr int ThreadCount = 8;
    std::atomic<int> ready{0}, succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < ThreadCount; ++i)
        threads.emplace_back([&] {
            ++ready;
            while (ready < ThreadCount)
                std::this_thread::yield();
            succeeded += Handlers::Register();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(racingCalls, 1);
    // The thread that registered succeeded; the others either found the
    // handlers registered or the registration under way (a failure).
    EXPECT_GE(succeeded, 1);
    EXPECT_TRUE(Handlers::Register());
    EXPECT_EQ(racingCalls, 1);
}

// A registrar that stops on its first call, in the parent, until released:
// before registering with the C library (`registerFirst` false) or after.
struct Stopping
{
    std::atomic<pid_t> parent{0};
    std::atomic<bool> registerFirst{false};
    std::atomic<bool> entered{false}, released{false};
    std::atomic<int> calls{0};

    int Register(ForkHandler prepare, ForkHandler parentHandler, ForkHandler child)
    {
        ++calls;
        if (getpid() != parent)
            return pthread_atfork(prepare, parentHandler, child);
        if (registerFirst && pthread_atfork(prepare, parentHandler, child) != 0)
            return ENOMEM;
        entered = true;
        while (!released)
            std::this_thread::yield();
        return registerFirst ? 0 : pthread_atfork(prepare, parentHandler, child);
    }
};

Stopping beforeRegistering, afterRegistering;
int StopBeforeRegistering(ForkHandler a, ForkHandler b, ForkHandler c) { return beforeRegistering.Register(a, b, c); }
int StopAfterRegistering(ForkHandler a, ForkHandler b, ForkHandler c) { return afterRegistering.Register(a, b, c); }

// Forks while another thread is inside Register(), stopped in the registrar;
// returns what the child found.
template <class Handlers>
int ForkWhileRegistering(Stopping& stopping, bool registerFirst, int (*inChild)())
{
    stopping.parent = getpid();
    stopping.registerFirst = registerFirst;
    bool registered = false;
    std::thread registering([&] { registered = Handlers::Register(); });
    while (!stopping.entered)
        std::this_thread::yield();
    const int child = InForkedChild(inChild);
    stopping.released = true;
    registering.join();
    EXPECT_TRUE(registered);
    EXPECT_EQ(stopping.calls, 1);
    return child;
}

TEST(ForkHandlers, AChildForkedBeforeItsParentRegisteredRegistersItself)
{
    using Handlers = ForkHandlers<nullptr, nullptr, Nothing, StopBeforeRegistering>;
    // In the child, the parent's registering thread is gone: the child takes
    // its claim over and registers, once.
    const int child = ForkWhileRegistering<Handlers>(beforeRegistering, false, [] {
        if (Handlers::Registered())
            return 1;
        if (!Handlers::Register() || !Handlers::Register())
            return 2;
        return beforeRegistering.calls == 2 ? 0 : 3;
    });
    EXPECT_EQ(child, 0) << "1: registered without a registration, 2: not registered, 3: registered twice, "
                           "-1: hung or crashed";
}

TEST(ForkHandlers, AChildForkedAfterItsParentRegisteredRegistersNoMore)
{
    using Handlers = ForkHandlers<nullptr, nullptr, Nothing, StopAfterRegistering>;
    // The handlers were registered before the fork, so they ran in the
    // child and marked themselves registered there.
    const int child = ForkWhileRegistering<Handlers>(afterRegistering, true, [] {
        if (!Handlers::Registered())
            return 1;
        if (!Handlers::Register())
            return 2;
        return afterRegistering.calls == 1 ? 0 : 3;
    });
    EXPECT_EQ(child, 0) << "1: not marked registered, 2: not registered, 3: registered twice, -1: hung or crashed";
}

} // namespace
