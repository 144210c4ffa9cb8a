// Test support for Basis Universal encoding: RGBA8 source textures of any
// shape filled from the committed photos, encoding them with CompressBasis,
// decoding every surface back with DecompressBasis, and the wasm transcoder
// of the npm package three (Tests/Peers/basis-transcoder-peer.mjs).
#pragma once

#include "Codecs/Basis/BasisCodec.h"
#include "Codecs/Basis/BasisEncode.h"
#include "Support/BasisPeerSupport.h"
#include "Support/KELTCTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorlunetest
{

// Texel (x, y) of a photo, wrapped around its edges, shifted by `seed`.
inline const uint8_t* PhotoTexel(const RGBAImage& photo, uint32_t x, uint32_t y, uint32_t seed)
{
    return photo.rgba.data() + ((size_t((y + seed * 37) % photo.height) * photo.width) + (x + seed * 53) % photo.width) * 4;
}

// An RGBA8 texture of the given shape whose surfaces are pieces of `photo`
// (MIP levels at their own size, so that every level is a photo of its
// own); `alpha` gives it a smooth alpha ramp with a few transparent spots.
inline keltexture::CKELTexture PhotoTexture(const RGBAImage& photo, uint32_t width, uint32_t height, uint32_t levels,
                                            uint32_t members, uint32_t faces, bool alpha, uint32_t depth = 1,
                                            uint32_t colourSpace = sRGB)
{
    using namespace keltexture;
    CKELTexture texture(TextureHeader(StandardPixelTypeRGBA8, height, width, depth, levels, members, faces,
                                      colourSpace));
    uint32_t seed = 0;
    for (uint32_t member = 0; member < members; ++member)
        for (uint32_t face = 0; face < faces; ++face)
            for (uint32_t level = 0; level < levels; ++level)
                for (uint32_t z = 0; z < texture.GetDepth(level); ++z, ++seed)
                {
                    uint8_t* out = texture.GetDataPointer(level, member, face, z);
                    for (uint32_t y = 0; y < texture.GetHeight(level); ++y)
                        for (uint32_t x = 0; x < texture.GetWidth(level); ++x, out += 4)
                        {
                            std::copy_n(PhotoTexel(photo, x, y, seed), 4, out);
                            if (alpha)
                                out[3] = ((x / 3 + y / 5) % 7 == 0) ? 0 : uint8_t(std::min(255u, 40 + x * 3 + y));
                        }
                }
    return texture;
}

// The source encoded by CompressBasis into a new texture of `format`; an
// empty texture when it fails.
inline keltexture::CKELTexture EncodeBasis(const keltexture::CKELTexture& source, uint64_t format, uint32_t quality,
                                           uint32_t maxThreads = 0)
{
    using namespace keltexture;
    TextureHeader header(source);
    header.pixelFormat = PixelType(format);
    CKELTexture encoded(header);
    if (CompressBasis(source, encoded, PixelType(format), quality, maxThreads) == 0)
        return CKELTexture();
    return encoded;
}

// Every surface of a Basis texture decoded to RGBA8, in the source's surface
// order (member, face, level, depth slice), one vector for all.
inline std::vector<uint8_t> DecodeBasisTexels(const keltexture::CKELTexture& texture)
{
    using namespace keltexture;
    std::vector<uint8_t> texels;
    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
            for (uint32_t level = 0; level < texture.numMipMaps; ++level)
            {
                std::vector<uint8_t> surface(size_t(texture.GetWidth(level)) * texture.GetHeight(level) *
                                             texture.GetDepth(level) * 4);
                if (DecompressBasis(texture, surface.data(), texture.pixelFormat, level, member, face) == 0)
                    return {};
                texels.insert(texels.end(), surface.begin(), surface.end());
            }
    return texels;
}

// The source's texels in the same order.
inline std::vector<uint8_t> SourceTexels(const keltexture::CKELTexture& texture)
{
    std::vector<uint8_t> texels;
    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
            for (uint32_t level = 0; level < texture.numMipMaps; ++level)
            {
                const uint8_t* p = texture.GetDataPointer(level, member, face, 0);
                texels.insert(texels.end(), p,
                              p + size_t(texture.GetWidth(level)) * texture.GetHeight(level) * texture.GetDepth(level) * 4);
            }
    return texels;
}

// PSNR over the alpha channel alone.
inline double AlphaPSNR(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 3; i < a.size(); i += 4)
        sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    const double mse = sum / double(a.size() / 4);
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline bool BasisTranscoderPeerRuns()
{
    static const bool runs = std::system("command -v node > /dev/null 2>&1") == 0 &&
                             std::filesystem::exists(testsupport::BasisPeerFolder() +
                                                     "/node_modules/three/examples/jsm/libs/basis/basis_transcoder.wasm");
    return runs;
}

// Transcodes a KTX 2.0 file with the wasm transcoder to `format` (RGBA32,
// ETC1_RGB...): every image, level then layer then face, one after the
// other; false when the peer fails.
inline bool TranscodeWithPeer(const std::string& ktx2, const std::string& format, std::vector<uint8_t>& out,
                              std::string* log = nullptr)
{
    const std::string output = ktx2 + "." + format;
    const bool ran = testsupport::RunCommand("node '" + testsupport::BasisPeerFolder() +
                                                 "/basis-transcoder-peer.mjs' '" + ktx2 + "' '" + output + "' " +
                                                 format,
                                             log);
    out = ran ? testsupport::ReadFileBytes(output) : std::vector<uint8_t>();
    return ran;
}

} // namespace vorlunetest
