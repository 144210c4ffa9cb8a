// Fork handlers that a file registers with pthread_atfork once: as the
// library loads, or, when the C library had no memory for them then, on a
// later call that needs them.
//
// A file whose lock must not be left held in a forked child registers its
// handlers through ForkHandlers<...>::Register() and calls it again before
// each use of what the handlers protect: the state is used only once they
// are in place, so a fork never leaves a child with it held by a thread the
// child does not have. When the handlers cannot be registered (pthread_atfork
// fails with ENOMEM), Register() returns false and the call goes without that
// state or fails as short of memory, and the next call tries again. Running
// unprotected instead could leave a forked child waiting for ever on a lock.
//
// The handlers are registered once, and Register() takes no lock that a fork
// could leave held. A registering thread claims the registration with its
// process's id. Another thread of the same process that finds the claim held
// does not wait for it: it reports the handlers missing for its call (a
// registration that runs late is a shortage of memory). A child forked while
// a thread of its parent held the claim finds another process's id there and
// takes the claim over, unless it finds the handlers marked registered.
//
// fork() and pthread_atfork do not exclude each other. glibc (2.36) lets go
// of its handler list's lock while it runs each prepare handler, so a
// registration may finish while a fork is under way, and handlers registered
// then run neither in that fork's parent nor in its child. Such a child finds
// these handlers marked registered although their child handler did not run
// there, and what they protect may be held by a thread the child does not
// have: it can wait for ever. Only a registration made after the library has
// loaded meets this, so only a process in which pthread_atfork failed at load.
#pragma once

#include <atomic>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace keltexture
{

using ForkHandler = void (*)();
// pthread_atfork, or what a test stands in for it: 0 when the handlers are
// registered, an error number when they are not.
using ForkHandlerRegistrar = int (*)(ForkHandler prepare, ForkHandler parent, ForkHandler child);

inline int RegisterWithCLibrary(ForkHandler prepare, ForkHandler parent, ForkHandler child)
{
    return pthread_atfork(prepare, parent, child);
}

// Prepare and Parent may be null, as for pthread_atfork; Child may not.
template <ForkHandler Prepare, ForkHandler Parent, ForkHandler Child,
          ForkHandlerRegistrar Registrar = RegisterWithCLibrary>
class ForkHandlers
{
public:
    // Registers the handlers unless they are; returns whether they are.
    static bool Register() noexcept
    {
        if (registered.load(std::memory_order_acquire))
            return true;
        const pid_t self = getpid();
        pid_t holder = claim.load(std::memory_order_acquire);
        do
        {
            if (holder == self)
                return registered.load(std::memory_order_acquire);
        } while (!claim.compare_exchange_weak(holder, self, std::memory_order_acq_rel, std::memory_order_acquire));
        // A thread that let the claim go since the first look may have
        // registered them.
        bool done = registered.load(std::memory_order_acquire);
        if (!done && Registrar(Prepare, Parent, InChild) == 0)
        {
            registered.store(true, std::memory_order_release);
            done = true;
        }
        claim.store(0, std::memory_order_release);
        return done;
    }

    // Whether they are registered, without trying.
    static bool Registered() noexcept { return registered.load(std::memory_order_acquire); }

private:
    // Runs in every child forked after the registration: only the forking
    // thread lives on there, and it holds no claim.
    static void InChild()
    {
        registered.store(true, std::memory_order_relaxed);
        claim.store(0, std::memory_order_relaxed);
        Child();
    }

    static inline std::atomic<bool> registered{false};
    // The id of the process one of whose threads is registering, or 0.
    static inline std::atomic<pid_t> claim{0};
};

} // namespace keltexture
