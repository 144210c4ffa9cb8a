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
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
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

// Address space a new thread needs beyond its stack and guard page before it
// may start. A thread's first touch of the C++ runtime's thread-local state
// (PrepareThreadForExceptions) has the C library allocate it, and the C
// library ends the process when that allocation fails. The allocation is
// small, but it may grow the heap, and when the heap cannot grow in place the
// C library maps at least 1 MiB for it.
constexpr uint64_t ThreadStartMargin = uint64_t(1) << 20;

// The address space this process has mapped, from /proc/self/statm (what an
// address-space limit counts); 0 when it cannot be read. Reads into a buffer
// on the stack, so it allocates nothing.
inline uint64_t MappedAddressSpace()
{
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[64];
    const ssize_t length = ::read(file, text, sizeof(text));
    ::close(file);
    uint64_t pages = 0;
    ssize_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + uint64_t(text[i] - '0');
    if (i == 0 || i == length)
        return 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages * uint64_t(pageSize > 0 ? pageSize : 4096);
}

// Whether `bytes` of address space can be had now: reserved and given back
// at once, so it costs nothing and touches no memory. Code that would meet a
// shortage where it cannot fail cleanly (the Python module's registration,
// where pybind11, the C++ runtime or the C library would end the process)
// checks the room it needs first. It allocates nothing and raises nothing.
inline bool HasAddressSpaceFor(uint64_t bytes)
{
    if (bytes == 0)
        return true;
    void* room = ::mmap(nullptr, size_t(bytes), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    ::munmap(room, size_t(bytes));
    return true;
}

// Whether the address-space limit leaves room for one more thread of the
// default attributes (what std::thread uses): its stack, its guard and
// ThreadStartMargin. A thread started without that room could end the
// process (see ThreadStartMargin); it is treated as a thread the system
// refused. True when there is no limit or the room cannot be told.
inline bool HasRoomForThread()
{
    rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    // The defaults come from RLIMIT_STACK when the program starts; a program
    // may change them. Reading them allocates only when they carry a CPU set.
    uint64_t stack = 0, guard = 0;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0)
    {
        size_t stackSize = 0, guardSize = 0;
        if (pthread_attr_getstacksize(&defaults, &stackSize) == 0 &&
            pthread_attr_getguardsize(&defaults, &guardSize) == 0)
        {
            stack = stackSize;
            guard = guardSize;
        }
        pthread_attr_destroy(&defaults);
    }
    if (stack == 0)
        return true;
    const uint64_t mapped = MappedAddressSpace();
    if (mapped == 0)
        return true;
    const uint64_t needed = mapped + stack + guard + ThreadStartMargin;
    return needed <= uint64_t(limit.rlim_cur);
}

// Runs start(context), a thread's start, as the rest of the library needs it
// run: Core/KeptMemory.cpp sets this as it loads, so that threads start only
// while no room is handed over (a thread's stack is a large allocation; see
// RoomHandOver). Null where the pool is used without the rest of the
// library: starts then run as they come.
using ThreadStartRunner = void (*)(void (*start)(void*), void* context);
extern ThreadStartRunner threadStartRunner;

// Starts a thread running `function(arguments...)` at the end of `threads`,
// prepared for exceptions first. False when it cannot be started, or when
// starting it could end the process (HasRoomForThread); `threads` is then as
// it was.
template <typename Function, typename... Arguments>
bool TryStartThread(std::vector<std::thread>& threads, Function&& function, Arguments&&... arguments)
{
    bool started = false;
    auto start = [&] {
        if (!HasRoomForThread())
            return;
        try
        {
            threads.emplace_back(
                [run = std::forward<Function>(function)](auto&&... passed) mutable {
                    PrepareThreadForExceptions();
                    run(std::forward<decltype(passed)>(passed)...);
                },
                std::forward<Arguments>(arguments)...);
            started = true;
        }
        catch (const std::system_error&)
        {
        }
        catch (const std::bad_alloc&)
        {
        }
    };
    if (threadStartRunner != nullptr)
        threadStartRunner([](void* context) { (*static_cast<decltype(start)*>(context))(); }, &start);
    else
        start();
    return started;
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
