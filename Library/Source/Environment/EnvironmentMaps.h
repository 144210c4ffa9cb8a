// The environment-map operations with the reason they fail for. The
// CKELTexture methods of the same names call these and return only whether
// the reason is OperationFailure::None; tests assert on the reason itself.
//
// Every operation checks the texture as the image operations do (an
// uncompressed format whose channels are as wide as the variable type, a
// header that still describes the buffer), builds its result beside the
// texture and installs it only on success.
#pragma once

#include "Core/ThreadPool.h"
#include "Operations/TexelFrame.h"

namespace keltexture
{

// Turns an equirectangular panorama (level 0 of member 0, face 0, exactly
// twice as wide as high) into a cube map of six (width / 4)-texel faces,
// sampling along each output texel's centre direction with the filter.
// Runs on the calling thread.
OperationFailure EquiRectToCubeMapTexture(CKELTexture& texture, VorluneResizeMode filter);

// Replaces a cube map (or an array of them) by its diffuse irradiance: a
// full MIP chain of float cube faces of min(face size, mapSize) texels. A
// single-level source first gets its full MIP chain (Linear), which stays in
// the texture even when the operation fails afterwards. One task per output
// level, array member and face runs on `pool`.
OperationFailure GenerateDiffuseIrradianceCubeMapTexture(CKELTexture& texture, uint32_t sampleCount,
                                                         uint32_t mapSize, CThreadPool& pool);

// Replaces a cube map (or an array of them) by its GGX-prefiltered specular
// radiance: level j of the output holds the environment blurred for the
// roughness of that level, rising linearly to 1 at the last level. The MIP
// chain rule and the tasks are those of the irradiance map.
OperationFailure GeneratePreFilteredSpecularCubeMapTexture(CKELTexture& texture, uint32_t sampleCount,
                                                           uint32_t mapSize, uint32_t numMipLevelsToDiscard,
                                                           bool zeroRoughnessIsExternal, CThreadPool& pool);

} // namespace keltexture
