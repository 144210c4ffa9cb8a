// The registry of releasers of memory kept for reuse (see KeptMemory.h). It is
// a fixed table: registering and giving back must not themselves need memory,
// since they run when there is none to spare.
#include "Core/KeptMemory.h"

#include "Core/TextureBuffer.h"

#include <array>
#include <mutex>

namespace keltexture
{

namespace
{
// Both are constant-initialised and need no destructor, so keepers may
// register and unregister from their own static constructors and destructors
// in any order.
std::mutex releasersMutex;
std::array<KeptMemoryReleaser, MaxKeptMemoryReleasers> releasers{};
} // namespace

bool RegisterKeptMemoryReleaser(KeptMemoryReleaser releaser)
{
    std::lock_guard<std::mutex> lock(releasersMutex);
    for (KeptMemoryReleaser registered : releasers)
        if (registered == releaser)
            return true;
    for (KeptMemoryReleaser& slot : releasers)
        if (slot == nullptr)
        {
            slot = releaser;
            return true;
        }
    return false;
}

void UnregisterKeptMemoryReleaser(KeptMemoryReleaser releaser)
{
    std::lock_guard<std::mutex> lock(releasersMutex);
    for (KeptMemoryReleaser& slot : releasers)
        if (slot == releaser)
            slot = nullptr;
}

bool ReleaseKeptMemory()
{
    // The releasers run outside the lock: they free through locks of their
    // own, and one may be registering at the same time.
    std::array<KeptMemoryReleaser, MaxKeptMemoryReleasers> toRun{};
    {
        std::lock_guard<std::mutex> lock(releasersMutex);
        toRun = releasers;
    }
    bool released = ReleaseRecycledBuffers();
    for (KeptMemoryReleaser releaser : toRun)
        if (releaser != nullptr && releaser())
            released = true;
    return released;
}

} // namespace keltexture
