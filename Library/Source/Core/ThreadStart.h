// Starting operating-system threads without ending the process. A thread
// the system cannot start (no thread resources left, address space used up
// by other stacks, no memory for its state) raises std::system_error or
// std::bad_alloc; left to unwind past threads that are still joinable, that
// exception ends the process. Every place that starts threads goes through
// here and carries on with the threads it got, the calling thread at least.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace keltexture
{

// Sets up, on the calling thread, the state the C++ runtime keeps per thread
// for exceptions in flight. In a process that loaded the runtime with dlopen
// (a Python interpreter importing the module), the C library allocates a
// loaded library's thread-local storage on a thread's first touch, and ends
// the process when that allocation fails. The runtime's first touch is the
// thread's first exception, which is often std::bad_alloc: exactly when the
// allocation fails. Every thread the library starts calls this first thing.
inline void PrepareThreadForExceptions()
{
    // The runtime declares the call pure: an unused result would let the
    // compiler drop it.
    const volatile int inFlight = std::uncaught_exceptions();
    (void)inFlight;
}

// Starts a thread running `function(arguments...)` at the end of `threads`,
// prepared for exceptions first. False when it cannot be started; `threads`
// is then as it was.
template <typename Function, typename... Arguments>
bool TryStartThread(std::vector<std::thread>& threads, Function&& function, Arguments&&... arguments)
{
    try
    {
        threads.emplace_back(
            [run = std::forward<Function>(function)](auto&&... passed) mutable {
                PrepareThreadForExceptions();
                run(std::forward<decltype(passed)>(passed)...);
            },
            std::forward<Arguments>(arguments)...);
        return true;
    }
    catch (const std::system_error&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    return false;
}

// For tests: how a thread start is made to fail on purpose.
enum class ThreadStartFault : uint8_t
{
    None,
    NoThread, // std::system_error, as when the system has no thread left to give
    NoMemory, // std::bad_alloc, as when the thread's state finds no memory
};

// For tests: `fault` for the start numbered `failing` (0 the first; -1 for
// none), and no fault for every other start.
inline ThreadStartFault FaultOfStart(size_t start, int32_t failing,
                                     ThreadStartFault fault = ThreadStartFault::NoThread)
{
    return failing >= 0 && start == size_t(failing) ? fault : ThreadStartFault::None;
}

// For tests: `function` as a thread's function whose start fails as `fault`
// says. Starting a thread moves its function into the thread's state, and
// that move raises the failure: the code starting the thread meets it inside
// the std::thread constructor, where it meets a real one. With
// ThreadStartFault::None it starts and runs as `function` itself.
template <typename Function>
class CFaultyStart
{
public:
    CFaultyStart(Function function, ThreadStartFault fault) : function(std::move(function)), fault(fault) {}
    CFaultyStart(CFaultyStart&& other) : function(std::move(other.function)), fault(other.fault) { Raise(); }
    CFaultyStart(const CFaultyStart& other) : function(other.function), fault(other.fault) { Raise(); }
    CFaultyStart& operator=(const CFaultyStart&) = delete;

    template <typename... Arguments>
    void operator()(Arguments&&... arguments)
    {
        function(std::forward<Arguments>(arguments)...);
    }

private:
    void Raise() const
    {
        if (fault == ThreadStartFault::NoThread)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (fault == ThreadStartFault::NoMemory)
            throw std::bad_alloc();
    }

    Function function;
    ThreadStartFault fault;
};

// The threads one call starts; they are joined before the call returns,
// also when an exception leaves it.
class CScopedThreads
{
public:
    CScopedThreads() = default;
    CScopedThreads(const CScopedThreads&) = delete;
    CScopedThreads& operator=(const CScopedThreads&) = delete;
    ~CScopedThreads() { JoinAll(); }

    // See TryStartThread.
    template <typename Function, typename... Arguments>
    bool TryStart(Function&& function, Arguments&&... arguments)
    {
        return TryStartThread(threads, std::forward<Function>(function), std::forward<Arguments>(arguments)...);
    }

    size_t GetCount() const { return threads.size(); }

    void JoinAll()
    {
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
        threads.clear();
    }

private:
    std::vector<std::thread> threads;
};

} // namespace keltexture
