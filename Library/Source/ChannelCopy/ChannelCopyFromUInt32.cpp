// The channel-copy dispatchers for sources with unsigned 32-bit channels and
// their 112 kernel instances, kept in a file of their own so that the seven
// source types compile in parallel.
#include "ChannelCopy/ChannelCopyDispatch.h"

namespace keltexture
{

VORLUNE_INSTANTIATE_CHANNEL_COPY_SOURCE(uint32_t)

} // namespace keltexture
