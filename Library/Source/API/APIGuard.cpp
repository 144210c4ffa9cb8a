// The per-thread note of the C-style API's guard (APIGuard.h).

#include "API/APIGuard.h"

namespace keltexture
{

namespace
{

// Initial-exec: the flag lives in the thread's static TLS block, made when the
// thread starts. In a library loaded with dlopen (the Python module) the
// default model would allocate it on the thread's first use, and the C
// library ends the process when that allocation fails, which is exactly when
// this flag is set.
__attribute__((tls_model("initial-exec"))) thread_local bool lastCallRanShortOfMemory = false;

} // namespace

bool LastAPICallRanShortOfMemory() noexcept
{
    return lastCallRanShortOfMemory;
}

void NoteAPIShortageOfMemory(bool shortage) noexcept
{
    lastCallRanShortOfMemory = shortage;
}

} // namespace keltexture
