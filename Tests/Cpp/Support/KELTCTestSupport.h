// Test support for the KELTC codec: the committed photos cut to whole blocks,
// decoding any KELTC LDR format, and PSNR.
#pragma once

#include "Codecs/KELTC/KELTCCodec.h"
#include "PixelFormat.h"
#include "Support/BCTestSupport.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorlunetest
{

// The top-left width x height texels of an image.
inline RGBAImage CropImage(const RGBAImage& image, uint32_t width, uint32_t height)
{
    RGBAImage out{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        out.rgba.insert(out.rgba.end(), image.rgba.begin() + size_t(y) * image.width * 4,
                        image.rgba.begin() + (size_t(y) * image.width + width) * 4);
    return out;
}

// A photo from Tests/Data, read once per test run (empty when it cannot be
// read).
inline const RGBAImage& LoadPhoto(const std::string& name)
{
    static std::map<std::string, RGBAImage> photos;
    auto found = photos.find(name);
    if (found == photos.end())
        found = photos.emplace(name, LoadTestImage(name)).first;
    return found->second;
}

// A photo cut to whole 8 x 4 blocks.
inline RGBAImage LoadBlockAlignedPhoto(const std::string& name)
{
    const RGBAImage& image = LoadPhoto(name);
    return image.width == 0 ? image : CropImage(image, image.width / 8 * 8, image.height / 4 * 4);
}

inline const std::vector<std::string>& TestPhotos()
{
    static const std::vector<std::string> photos = {"astronaut-256.png", "chelsea-250x170.png", "coffee-256x192.png"};
    return photos;
}

inline bool IsKELTC2bpp(uint64_t format)
{
    return format == KELTCI_2bpp_RGB || format == KELTCI_2bpp_RGBA ||
           format == KELTCII_2bpp;
}

// Decodes width x height texels of a KELTC LDR format.
inline Bytes DecodeKELTC(const Bytes& blocks, uint32_t width, uint32_t height, uint64_t format)
{
    Bytes out(size_t(width) * height * 4);
    if (keltexture::DecompressKELTC(blocks.data(), blocks.size(), out.data(), width, height, format) == 0)
        return {};
    return out;
}

// PSNR over red, green and blue.
inline double RGBPSNR(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size() || a.empty())
        return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        if (i % 4 != 3)
            sum += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    const double mse = sum / double(a.size() / 4 * 3);
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace vorlunetest
