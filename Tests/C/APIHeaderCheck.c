/* The C-style API header must stay usable from C: this file only has to
   compile, and checks the record layout from C's point of view as well. */
#include "VorluneAPI.h"

_Static_assert(sizeof(PackedTranscoderOptions) == 48, "PackedTranscoderOptions is 48 bytes");
_Static_assert(offsetof(PackedTranscoderOptions, maxRange) == 40, "maxRange at 40");
_Static_assert(offsetof(PackedTranscoderOptions, maxThreads) == 44, "maxThreads at 44");

uint32_t VorluneAPIHeaderCheck(TextureHandle texture)
{
    return GetTextureWidth(GetTextureHeader(texture), 0);
}
