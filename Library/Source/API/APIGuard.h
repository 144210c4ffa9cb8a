// How the entries of the C-style API keep exceptions inside the library. A C
// caller cannot catch a C++ exception: one that crossed the C boundary would
// end the program. So every entry that can allocate or throw runs its body
// through CatchAll, which turns any exception into the entry's failure value
// (null, false or 0; nothing for entries without a result). The operations
// behind the entries build their results aside and install them only on
// success, so a caught exception leaves the arguments as they were.
//
// A shortage of memory is noted on the calling thread, so that a C++ caller
// of the API (the Python module, which raises MemoryError for it) can tell it
// from the other failures right after the call that reported failure.
#pragma once

#include <new>
#include <type_traits>

namespace keltexture
{

// True when the last entry guarded by CatchAll that ran on this thread failed
// because memory ran short (std::bad_alloc); every guarded entry resets it.
// Read it right after an entry that reported failure: entries without a guard
// (getters that cannot fail) leave it as it was.
bool LastAPICallRanShortOfMemory() noexcept;

// Sets the note that LastAPICallRanShortOfMemory reads.
void NoteAPIShortageOfMemory(bool shortage) noexcept;

// Runs `body` and returns its result, or `failure` when it throws.
template <typename Body>
std::invoke_result_t<Body&> CatchAll(std::invoke_result_t<Body&> failure, Body&& body) noexcept
{
    NoteAPIShortageOfMemory(false);
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        NoteAPIShortageOfMemory(true);
    }
    catch (...)
    {
    }
    return failure;
}

// The same for an entry without a result: an exception ends the body early.
template <typename Body>
void CatchAll(Body&& body) noexcept
{
    NoteAPIShortageOfMemory(false);
    try
    {
        body();
    }
    catch (const std::bad_alloc&)
    {
        NoteAPIShortageOfMemory(true);
    }
    catch (...)
    {
    }
}

} // namespace keltexture
