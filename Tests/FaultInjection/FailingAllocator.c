// A malloc that can be told to fail one allocation: preloaded into a process
// (LD_PRELOAD), it stands in for malloc, calloc, realloc, posix_memalign,
// aligned_alloc, memalign, valloc and pvalloc (operator new reaches malloc)
// and passes every call on to the C library's own allocator, except the one
// it was armed to fail, which gets a null pointer (and ENOMEM) as a real
// shortage would give it. Tests arm it in a forked child, run one call of the
// library and check that the call either succeeds as it would have or fails
// cleanly.
//
// Allocations made by two outside libraries' own code are counted but never
// failed, since neither can survive one failing, whatever the caller does:
// - the dynamic loader: the C library ends the process when it cannot
//   allocate a thread's storage for a loaded library's thread-local variables;
// - the ASTC kit (libastcenc): its context allocation writes through the null
//   pointer of an aligned allocation that failed. The library makes sure the
//   room the kit's context needs is there before calling it (the ASTC
//   address-space tests check that); the kit's operator new allocations, which
//   throw, are still failed.
// Failing those would test the outside libraries, not this one.
//
// With VORLUNE_FAULT_NEVER_FAIL=1 in its environment, the allocator counts
// and records as usual but fails nothing, and the armed allocation never
// fires: what the sweep must tell from an allocator that works (its own test
// runs it so).
//
// The control functions are found with dlsym (ctypes.CDLL(None) in Python):
//   vorlune_fault_arm(n, scope)  start counting at 0; fail allocation n (1 the
//                                first; 0 fails none and only counts). scope
//                                0 counts every thread's allocations, 1 only
//                                those of the thread that armed.
//   vorlune_fault_disarm()       stop counting and failing
//   vorlune_fault_count()        allocations counted since arming
//   vorlune_fault_fired()        1 when the armed allocation was failed
//   vorlune_fault_fired_holding_interpreter_lock()
//                                in a Python process, 1 when the thread that
//                                made the failed allocation held the
//                                interpreter lock (the interpreter and an
//                                extension module's handling of a call), 0
//                                when it did not (the library's own work,
//                                which runs with the lock released, and its
//                                pool's threads); -1 when unknown
//
// A process that ends by a fatal signal (a crash, an abort) first writes the
// return addresses of its stack to standard error, each as a library and an
// offset in it, which addr2line turns into a function and a line.
//
//   vorlune_fault_fork_handlers(fail)
//                                from now on, registrations of fork handlers
//                                (pthread_atfork) fail with ENOMEM, as the C
//                                library's when it has no memory for them,
//                                when `fail` is 1, and pass when it is 0;
//                                resets the two counts below
//   vorlune_fault_fork_handlers_failed(), vorlune_fault_fork_handlers_passed()
//                                registrations failed and passed on since
//
//   vorlune_fault_live_bytes()   bytes of the allocations made (by any thread)
//                                since arming that are still held, -1 when
//                                more were held than the record keeps: after
//                                a call that failed and let go of everything,
//                                what it leaked
//
// The allocations made since arming are recorded in a fixed table (the
// allocator cannot allocate for itself), which every free consults until the
// next arming, so that what is given back after disarming also leaves it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* pointer);

#define EXPORT __attribute__((visibility("default")))

static atomic_int armed;
static atomic_long counted;
static atomic_long failing;
static atomic_int fired;
static atomic_int firedHoldingInterpreterLock;
// PyGILState_Check of the interpreter running in this process, if any: found
// when arming, since dlsym may allocate.
static int (*holdsInterpreterLock)(void);
static atomic_int armingThreadOnly;
// Set once, before main, from VORLUNE_FAULT_NEVER_FAIL.
static int neverFail;
// The preloaded library's thread-local block is part of every thread's static
// block: reading it never allocates.
static __thread int isArmingThread __attribute__((tls_model("initial-exec")));

// The code of the libraries whose allocations are never failed (see above),
// by a part of their file names.
static const char* const UnfailedLibraries[] = {"ld-linux", "libastcenc"};
enum
{
    UnfailedLibraryCount = sizeof(UnfailedLibraries) / sizeof(UnfailedLibraries[0])
};
static uintptr_t unfailedStart[UnfailedLibraryCount], unfailedEnd[UnfailedLibraryCount];

static int FindUnfailedCode(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    (void)data;
    for (int library = 0; library < UnfailedLibraryCount; ++library)
    {
        if (info->dlpi_name == NULL || strstr(info->dlpi_name, UnfailedLibraries[library]) == NULL)
            continue;
        for (int i = 0; i < info->dlpi_phnum; ++i)
        {
            const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
            if (segment->p_type == PT_LOAD && (segment->p_flags & PF_X))
            {
                unfailedStart[library] = info->dlpi_addr + segment->p_vaddr;
                unfailedEnd[library] = unfailedStart[library] + segment->p_memsz;
            }
        }
    }
    return 0;
}

static int IsUnfailedCode(uintptr_t address)
{
    for (int library = 0; library < UnfailedLibraryCount; ++library)
        if (address >= unfailedStart[library] && address < unfailedEnd[library])
            return 1;
    return 0;
}

// Whether the allocation about to be made from `caller` is the one to fail.
static int ShouldFail(const void* caller)
{
    if (!atomic_load_explicit(&armed, memory_order_acquire))
        return 0;
    if (atomic_load_explicit(&armingThreadOnly, memory_order_relaxed) && !isArmingThread)
        return 0;
    const long number = atomic_fetch_add(&counted, 1) + 1;
    if (number != atomic_load_explicit(&failing, memory_order_relaxed) || neverFail)
        return 0;
    const uintptr_t address = (uintptr_t)caller;
    if (IsUnfailedCode(address))
        return 0;
    atomic_store(&firedHoldingInterpreterLock, holdsInterpreterLock != NULL ? holdsInterpreterLock() != 0 : -1);
    atomic_store(&fired, 1);
    errno = ENOMEM;
    return 1;
}

// The allocations made since arming that are still held: an open-addressed
// table of (address, size) under a spin lock, an address of 0 marking a free
// slot and 1 a slot whose entry was removed. Only while `tracking` is set is
// anything added; removal continues after disarming.
#define TRACKED_SLOTS (1 << 16)
static struct
{
    uintptr_t address;
    size_t size;
} tracked[TRACKED_SLOTS];
static atomic_flag trackedLock = ATOMIC_FLAG_INIT;
static atomic_int tracking;
static atomic_int trackedInUse;
static long trackedCount;
static int trackedOverflow;

static void LockTracked(void)
{
    while (atomic_flag_test_and_set_explicit(&trackedLock, memory_order_acquire))
        ;
}

static void UnlockTracked(void)
{
    atomic_flag_clear_explicit(&trackedLock, memory_order_release);
}

static size_t SlotOf(uintptr_t address)
{
    return (size_t)((address >> 4) * 0x9E3779B97F4A7C15ull >> 48) & (TRACKED_SLOTS - 1);
}

static void Track(void* pointer, size_t size)
{
    if (pointer == NULL || !atomic_load_explicit(&tracking, memory_order_acquire))
        return;
    LockTracked();
    // Three quarters full at most, so that probes stay short.
    if (trackedCount >= TRACKED_SLOTS / 4 * 3)
        trackedOverflow = 1;
    else
    {
        size_t slot = SlotOf((uintptr_t)pointer);
        while (tracked[slot].address > 1)
            slot = (slot + 1) & (TRACKED_SLOTS - 1);
        tracked[slot].address = (uintptr_t)pointer;
        tracked[slot].size = size;
        ++trackedCount;
    }
    UnlockTracked();
}

static void Untrack(void* pointer)
{
    if (pointer == NULL || !atomic_load_explicit(&trackedInUse, memory_order_acquire))
        return;
    LockTracked();
    size_t slot = SlotOf((uintptr_t)pointer);
    while (tracked[slot].address != 0)
    {
        if (tracked[slot].address == (uintptr_t)pointer)
        {
            tracked[slot].address = 1;
            --trackedCount;
            break;
        }
        slot = (slot + 1) & (TRACKED_SLOTS - 1);
    }
    UnlockTracked();
}

#define CALLER __builtin_extract_return_addr(__builtin_return_address(0))

// Writes the stack to standard error and ends the process by the same signal.
static void WriteStackAndEnd(int signal)
{
    static const char heading[] = "fatal signal; the stack:\n";
    void* frames[48];
    const int count = backtrace(frames, 48);
    if (write(2, heading, sizeof heading - 1) < 0)
        raise(signal);
    backtrace_symbols_fd(frames, count, 2);
    raise(signal);
}

__attribute__((constructor)) static void ReadNeverFail(void)
{
    const char* value = getenv("VORLUNE_FAULT_NEVER_FAIL");
    neverFail = value != NULL && strcmp(value, "1") == 0;
}

__attribute__((constructor)) static void WriteStackOnFatalSignals(void)
{
    // The first backtrace loads the unwinder, which allocates: done here,
    // not in the handler.
    void* warm[2];
    backtrace(warm, 2);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = WriteStackAndEnd;
    action.sa_flags = (int)SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    const int fatal[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
    for (size_t i = 0; i < sizeof fatal / sizeof fatal[0]; ++i)
        sigaction(fatal[i], &action, NULL);
}

// The C library's registration of fork handlers, which pthread_atfork calls
// (pthread_atfork itself is linked into each program and library). Found
// before main, since dlsym may allocate.
typedef int (*RegisterForkHandlers)(void (*)(void), void (*)(void), void (*)(void), void*);
static RegisterForkHandlers realRegisterForkHandlers;
static atomic_int failForkHandlers;
static atomic_long forkHandlersFailed, forkHandlersPassed;

__attribute__((constructor)) static void FindForkHandlerRegistration(void)
{
    realRegisterForkHandlers = (RegisterForkHandlers)dlsym(RTLD_NEXT, "__register_atfork");
}

EXPORT int __register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void), void* owner)
{
    // A library initialised before this one registers before the
    // constructor above has run.
    if (realRegisterForkHandlers == NULL)
        FindForkHandlerRegistration();
    if (atomic_load(&failForkHandlers) || realRegisterForkHandlers == NULL)
    {
        atomic_fetch_add(&forkHandlersFailed, 1);
        return ENOMEM;
    }
    atomic_fetch_add(&forkHandlersPassed, 1);
    return realRegisterForkHandlers(prepare, parent, child, owner);
}

EXPORT void vorlune_fault_fork_handlers(int fail)
{
    atomic_store(&forkHandlersFailed, 0);
    atomic_store(&forkHandlersPassed, 0);
    atomic_store(&failForkHandlers, fail);
}

EXPORT long vorlune_fault_fork_handlers_failed(void)
{
    return atomic_load(&forkHandlersFailed);
}

EXPORT long vorlune_fault_fork_handlers_passed(void)
{
    return atomic_load(&forkHandlersPassed);
}

EXPORT void vorlune_fault_arm(long n, int scope)
{
    // Libraries loaded since the last arming (a module imported) are found
    // again; dl_iterate_phdr allocates nothing.
    dl_iterate_phdr(FindUnfailedCode, NULL);
    atomic_store(&armed, 0);
    holdsInterpreterLock = (int (*)(void))dlsym(RTLD_DEFAULT, "PyGILState_Check");
    atomic_store(&firedHoldingInterpreterLock, -1);
    atomic_store(&counted, 0);
    atomic_store(&fired, 0);
    atomic_store(&failing, n);
    atomic_store(&armingThreadOnly, scope == 1);
    isArmingThread = 1;
    LockTracked();
    memset(tracked, 0, sizeof tracked);
    trackedCount = 0;
    trackedOverflow = 0;
    UnlockTracked();
    atomic_store(&trackedInUse, 1);
    atomic_store(&tracking, 1);
    atomic_store_explicit(&armed, 1, memory_order_release);
}

EXPORT void vorlune_fault_disarm(void)
{
    atomic_store(&armed, 0);
    atomic_store(&tracking, 0);
}

EXPORT long vorlune_fault_live_bytes(void)
{
    LockTracked();
    long bytes = 0;
    for (size_t slot = 0; slot < TRACKED_SLOTS; ++slot)
        if (tracked[slot].address > 1)
            bytes += (long)tracked[slot].size;
    if (trackedOverflow)
        bytes = -1;
    UnlockTracked();
    return bytes;
}

EXPORT long vorlune_fault_count(void)
{
    return atomic_load(&counted);
}

EXPORT int vorlune_fault_fired(void)
{
    return atomic_load(&fired);
}

EXPORT int vorlune_fault_fired_holding_interpreter_lock(void)
{
    return atomic_load(&firedHoldingInterpreterLock);
}

// The pointer an allocation gives, recorded when tracking.
static void* Tracked(void* pointer, size_t size)
{
    Track(pointer, size);
    return pointer;
}

EXPORT void* malloc(size_t size)
{
    return ShouldFail(CALLER) ? NULL : Tracked(__libc_malloc(size), size);
}

EXPORT void* calloc(size_t count, size_t size)
{
    return ShouldFail(CALLER) ? NULL : Tracked(__libc_calloc(count, size), count * size);
}

EXPORT void* realloc(void* pointer, size_t size)
{
    // realloc(p, 0) frees: nothing to fail.
    if (pointer != NULL && size == 0)
    {
        Untrack(pointer);
        return __libc_realloc(pointer, size);
    }
    if (ShouldFail(CALLER))
        return NULL;
    void* moved = __libc_realloc(pointer, size);
    if (moved != NULL)
    {
        Untrack(pointer);
        Track(moved, size);
    }
    return moved;
}

EXPORT void free(void* pointer)
{
    Untrack(pointer);
    __libc_free(pointer);
}

EXPORT void* memalign(size_t alignment, size_t size)
{
    return ShouldFail(CALLER) ? NULL : Tracked(__libc_memalign(alignment, size), size);
}

EXPORT void* aligned_alloc(size_t alignment, size_t size)
{
    return ShouldFail(CALLER) ? NULL : Tracked(__libc_memalign(alignment, size), size);
}

EXPORT int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (ShouldFail(CALLER))
        return ENOMEM;
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == NULL)
        return ENOMEM;
    *result = Tracked(pointer, size);
    return 0;
}

EXPORT void* valloc(size_t size)
{
    return ShouldFail(CALLER) ? NULL : Tracked(__libc_memalign(4096, size), size);
}

EXPORT void* pvalloc(size_t size)
{
    const size_t rounded = (size + 4095) & ~(size_t)4095;
    return ShouldFail(CALLER) ? NULL : Tracked(__libc_memalign(4096, rounded), rounded);
}
