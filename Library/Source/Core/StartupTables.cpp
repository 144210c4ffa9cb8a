/*
 * Builds once the read-only tables for file dialog filters, codec families and ASTC footprints,
 * each held in a function-local NeverDestroyed and reached only through its getter. A
 * namespace-scope MakeAtLoad call runs every getter while the library loads, so later calls only
 * read. GetCodecFamily and GetASTCBlockSize look up a compressed format's low id in those maps.
 */
#include "Core/StartupTables.h"

#include "Codecs/Basis/GlobalSelectorCodebook.h"
#include "Core/NeverDestroyed.h"
#include "Core/ThreadPool.h"

namespace keltexture
{

// Builds the dialog filter: extensions {"a", "b"} with description "Desc" give "Desc (*.a *.b)".
FileFormat::FileFormat(std::vector<std::string> exts, std::string desc)
    : extensions(std::move(exts)), description(std::move(desc))
{
    filter = description + " (";
    for (size_t i = 0; i < extensions.size(); ++i)
        filter += (i ? " *." : "*.") + extensions[i];
    filter += ")";
}

// Joins the formats' filters with ";;" and nothing before the first, so two formats give "F1;;F2".
FileFormatList::FileFormatList(std::vector<FileFormat> list) : formats(std::move(list))
{
    for (size_t i = 0; i < formats.size(); ++i)
        filters += (i ? ";;" : "") + formats[i].filter;
}

const FileFormatList& GetFileFormatList()
{
    static const NeverDestroyed<FileFormatList> list(std::vector<FileFormat>{
        FileFormat({"kel"}, "Solvane Textures"),
        FileFormat({"ktx"}, "Khronos Textures"),
        FileFormat({"ktx2"}, "Khronos Textures"),
        FileFormat({"astc"}, "ASTC Textures"),
        FileFormat({"dds"}, "Direct Draw Surfaces"),
        FileFormat({"basis"}, "Basis Universal"),
    });
    return *list;
}

const FileFormatList& GetLegacyFileFormatList()
{
    static const NeverDestroyed<FileFormatList> list(std::vector<FileFormat>{FileFormat({"kel"}, "Solvane Texture V2")});
    return *list;
}

const std::map<uint32_t, CodecFamily>& GetCodecFamilyMap()
{
    static const NeverDestroyed<std::map<uint32_t, CodecFamily>> map([] {
        std::map<uint32_t, CodecFamily> m;
        // Adds every number from first to last inclusive; where ranges overlap, the later call
        // overwrites the family an earlier one set.
        auto add = [&m](uint32_t first, uint32_t last, CodecFamily family) {
            for (uint32_t f = first; f <= last; ++f)
                m[f] = family;
        };
        add(KELTCI_2bpp_RGB, KELTCII_4bpp, CodecFamily::KELTC);
        add(KELTCI_HDR_6bpp, KELTCII_HDR_8bpp, CodecFamily::KELTCHDR);
        add(ETC1, ETC1, CodecFamily::ETC);
        add(ETC2_RGB, ETC2_RGB_A1, CodecFamily::ETC);
        add(EAC_R11, EAC_RG11, CodecFamily::EAC);
        add(DXT1, DXT5, CodecFamily::BC1to3);
        add(VorlunePixelFormatBC4, VorlunePixelFormatBC7, CodecFamily::BC4to7);
        add(ASTC_4x4, ASTC_6x6x6, CodecFamily::ASTC);
        add(BASISU_ETC1S, BASISU_UASTC, CodecFamily::BasisUniversal);
        add(UYVY, YUY2, CodecFamily::YUV);
        add(RGBG8888, GRGB8888, CodecFamily::RGBG);
        add(BW1bpp, BW1bpp, CodecFamily::OneBit);
        return m;
    }());
    return *map;
}

const std::map<uint32_t, ASTCBlockSize>& GetASTCBlockSizeMap()
{
    static const NeverDestroyed<std::map<uint32_t, ASTCBlockSize>> map([] {
        std::map<uint32_t, ASTCBlockSize> m;
        for (uint32_t f = ASTC_4x4; f <= ASTC_6x6x6; ++f)
        {
            uint32_t x, y, z;
            // Footprints are taken from GetMinimumDimensions, so this map and that function agree
            // for every ASTC number.
            GetMinimumDimensions(PixelType(f), x, y, z);
            m[f] = ASTCBlockSize{uint8_t(x), uint8_t(y), uint16_t(z)};
        }
        return m;
    }());
    return *map;
}

CodecFamily GetCodecFamily(PixelType format)
{
    if (IsUncompressed(format))
        return CodecFamily::None;
    const auto& map = GetCodecFamilyMap();
    // Only the low part of the id is looked up; any number absent from the map gives None.
    auto entry = map.find(format.Low());
    return entry == map.end() ? CodecFamily::None : entry->second;
}

// size is left unchanged whenever false is returned.
bool GetASTCBlockSize(PixelType format, ASTCBlockSize& size)
{
    if (IsUncompressed(format))
        return false;
    const auto& map = GetASTCBlockSizeMap();
    auto entry = map.find(format.Low());
    if (entry == map.end())
        return false;
    size = entry->second;
    return true;
}

namespace
{
// Calling each getter is enough to build its table, since the first call constructs the
// function-local static.
void MakeThisFilesTables()
{
    GetFileFormatList();
    GetLegacyFileFormatList();
    GetCodecFamilyMap();
    GetASTCBlockSizeMap();
}

// This file's tables are built as the library loads (see
// Core/NeverDestroyed.h); the codebook and the pool are made so by their own
// files, and the pool's workers still start on first use.
[[maybe_unused]] const bool startupTablesMadeAtLoad = MakeAtLoad(MakeThisFilesTables);
} // namespace

void InitialiseStartupTables()
{
    // All steps run inside one MakeAtLoad, so an exception in one step is swallowed and the steps
    // after it are left to their first use.
    MakeAtLoad([] {
        MakeThisFilesTables();
        GetGlobalSelectorCodebook();
        GlobalThreadPool().GetThreadCount();
    });
}

} // namespace keltexture
