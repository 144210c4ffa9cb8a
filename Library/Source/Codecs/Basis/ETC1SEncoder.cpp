#include "Codecs/Basis/ETC1SEncoder.h"
namespace keltexture
{
BasisEncodeError EncodeETC1SImages(const BasisEncoderParams&, const std::vector<BasisSourceImage>&,
                                   ETC1SEncodedImages&)
{
    return BasisEncodeError::NotBasis;
}
}
