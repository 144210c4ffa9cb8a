// The environment-map operations with the reason they fail for. The
// CKELTexture methods of the same names call these and return only whether
// the reason is OperationFailure::None; tests assert on the reason itself.
//
// Every operation checks the texture as the image operations do (an
// uncompressed format whose channels are as wide as the variable type, a
// header that still describes the buffer), builds its result beside the
// texture and installs it only on success.
#pragma once

#include "Operations/TexelFrame.h"

namespace keltexture
{

// Turns an equirectangular panorama (level 0 of member 0, face 0, exactly
// twice as wide as high) into a cube map of six (width / 4)-texel faces,
// sampling along each output texel's centre direction with the filter.
// Runs on the calling thread.
OperationFailure EquiRectToCubeMapTexture(CKELTexture& texture, VorluneResizeMode filter);

} // namespace keltexture
