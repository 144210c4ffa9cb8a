/* The C-style API header and the enumerations its numbers come from must stay
   usable from C: this file only has to compile, and checks the record layout
   and the enumerations from C's point of view as well. */
#include "VorluneAPI.h"
#include "VorluneEnums.h"

_Static_assert(sizeof(PackedTranscoderOptions) == 48, "PackedTranscoderOptions is 48 bytes");
_Static_assert(offsetof(PackedTranscoderOptions, maxRange) == 40, "maxRange at 40");
_Static_assert(offsetof(PackedTranscoderOptions, maxThreads) == 44, "maxThreads at 44");

/* In C each enumeration's name is the integer the API takes for it. */
_Static_assert(sizeof(VorlunePixelFormat) == sizeof(((PackedTranscoderOptions*)0)->pixelFormat),
               "a pixel format fills the 64-bit pixelFormat");
_Static_assert(sizeof(VorluneVariableType) == 4 && sizeof(VorluneColourSpace) == 4 &&
                   sizeof(VorluneChannelName) == 4 && sizeof(VorluneMetaData) == 4,
               "the unscoped enumerations are 32-bit");
_Static_assert(sizeof(VorluneAxis) == 4 && sizeof(VorluneOrientation) == 4 && sizeof(VorluneResizeMode) == 4 &&
                   sizeof(VorluneLegacyApi) == 4 && sizeof(VorluneCompressorQuality) == 4,
               "the scoped enumerations are 32-bit");

/* A few values a C caller types, against the numbers the file formats and
   the Python module use. */
_Static_assert(BC1 == 7 && DXT5 == 11 && VorlunePixelFormatBC4 == 12 && NumCompressedPixelFormats == 59,
               "pixel format numbers");
_Static_assert(UnsignedByteNorm == 0 && SignedFloat == 12 && Invalid == 255, "variable types");
_Static_assert(Linear == 0 && sRGB == 1, "colour spaces");
_Static_assert(VorluneAxis_X == 0 && VorluneAxis_Z == 2, "axes");
_Static_assert((VorluneOrientation_Left | VorluneOrientation_Up | VorluneOrientation_Out) == 7 &&
                   VorluneOrientation_Right == 0,
               "orientation flags");
_Static_assert(VorluneResizeMode_Nearest == 0 && VorluneResizeMode_Linear == 1 && VorluneResizeMode_Cubic == 2,
               "resize modes, apart from the colour space Linear");
_Static_assert(VorluneLegacyApi_OGLES == 1 && VorluneLegacyApi_MGL == 8, "legacy APIs");
_Static_assert(VorluneCompressorQuality_KELTCBest == 7 && VorluneCompressorQuality_ASTCExhaustive == 4,
               "qualities");
_Static_assert(VorluneFourCC == ('K' | 'E' << 8 | 'L' << 16 | 3 << 24), "the library's meta-data code");

uint32_t VorluneAPIHeaderCheck(TextureHandle texture)
{
    return GetTextureWidth(GetTextureHeader(texture), 0);
}
