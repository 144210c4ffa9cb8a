// Basis Universal .basis files, little-endian and packed, 3-byte fields
// 24-bit:
//
//   header (77 bytes), then sections the header locates by offset: the ETC1S
//   endpoint codebook, selector codebook and Huffman tables, every slice's
//   bytes, and the slice descriptions (23 bytes each).
//
// Our writer puts the codebooks and tables first, then the slices in slice
// order, then the descriptions; other writers put the descriptions first, so
// the reader finds every section through the header alone. Images are read
// in array member, face, MIP level order, ETC1S images with alpha as a colour
// slice followed by an alpha slice. ETC1S files whose slices are coded
// against the frame before them (video P-frames) are refused; UASTC has no
// P-frames, so its video frames load as array members like any other.
#include "Containers/BasisFile.h"

#include "Containers/BasisGlobalData.h"
#include "Core/ByteReader.h"
#include "Core/ByteWriter.h"

#include <array>
#include <cstring>

namespace keltexture
{

namespace
{
// Builds at compile time the byte-at-a-time table for a 16-bit CRC with polynomial 0x1021, most
// significant bit first. Entry i is the register after the byte i, placed in the top eight bits,
// has been shifted through eight steps.
constexpr std::array<uint16_t, 256> MakeCRC16Table()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = uint16_t(crc);
    }
    return table;
}
// ComputeBasisCRC16 indexes this table with the register's top byte xored with the next input
// byte.
constexpr std::array<uint16_t, 256> CRC16Table = MakeCRC16Table();

// The fields of the header and of a slice description in file order, each
// with its size in bytes: reading and writing walk the same list.
template <typename Header, typename Visit>
void VisitHeaderFields(Header& h, Visit&& field)
{
    // The sizes add up to the 77-byte header. They put headerCRC16 at offset 6 and dataCRC16 at
    // offset 12, the offsets AssembleBasisFile patches directly.
    field(h.signature, 2), field(h.version, 2), field(h.headerSize, 2), field(h.headerCRC16, 2);
    field(h.dataSize, 4), field(h.dataCRC16, 2);
    field(h.totalSlices, 3), field(h.totalImages, 3);
    field(h.texFormat, 1), field(h.flags, 2), field(h.texType, 1), field(h.usPerFrame, 3);
    field(h.reserved, 4), field(h.userData0, 4), field(h.userData1, 4);
    field(h.totalEndpoints, 2), field(h.endpointCodebookOffset, 4), field(h.endpointCodebookSize, 3);
    field(h.totalSelectors, 2), field(h.selectorCodebookOffset, 4), field(h.selectorCodebookSize, 3);
    field(h.tablesOffset, 4), field(h.tablesSize, 4);
    field(h.sliceDescOffset, 4), field(h.extendedOffset, 4), field(h.extendedSize, 4);
}

template <typename Slice, typename Visit>
void VisitSliceDescFields(Slice& s, Visit&& field)
{
    // The sizes add up to 23 bytes per description. levelIndex has one byte, so a slice can name
    // at most 256 levels.
    field(s.imageIndex, 3), field(s.levelIndex, 1), field(s.flags, 1);
    field(s.origWidth, 2), field(s.origHeight, 2), field(s.numBlocksX, 2), field(s.numBlocksY, 2);
    field(s.fileOffset, 4), field(s.fileSize, 4), field(s.dataCRC16, 2);
}

// Reads little-endian fields one after another from `p`.
struct FieldReader
{
    // Advances past each field, so the visitor's order alone sets every field's offset. Nothing
    // checks length, so the caller must supply the whole header or description.
    const uint8_t* p;
    template <typename T>
    void operator()(T& value, int bytes)
    {
        // Up to four bytes are gathered least significant first: bytes 01 02 03 of a 3-byte field
        // give 0x030201. T(v) then narrows the result to the field's own type.
        uint32_t v = 0;
        for (int k = 0; k < bytes; ++k)
            v |= uint32_t(*p++) << (8 * k);
        value = T(v);
    }
};

// Writes little-endian fields one after another.
struct FieldWriter
{
    ByteWriter& w;
    template <typename T>
    void operator()(const T& value, int bytes)
    {
        // Only the low `bytes` bytes are written and higher bits are dropped. Callers therefore
        // keep 24-bit values below 2^24 themselves, as the BasisMaxCount24 checks do.
        for (int k = 0; k < bytes; ++k)
            w.WriteU8(uint8_t(uint32_t(value) >> (8 * k)));
    }
};

// Reads the full header at p; ParseBasisFile checks the length before calling this.
BasisFileHeader ParseHeader(const uint8_t* p)
{
    BasisFileHeader h;
    VisitHeaderFields(h, FieldReader{p});
    return h;
}

void WriteHeader(ByteWriter& w, const BasisFileHeader& h)
{
    VisitHeaderFields(h, FieldWriter{w});
}

// ParseBasisFile checks that the whole description table lies inside the file before calling this.
BasisSliceDesc ParseSliceDesc(const uint8_t* p)
{
    BasisSliceDesc s;
    VisitSliceDescFields(s, FieldReader{p});
    return s;
}

void WriteSliceDesc(ByteWriter& w, const BasisSliceDesc& s)
{
    VisitSliceDescFields(s, FieldWriter{w});
}

// True when [offset, offset + size) lies after the header and inside the file.
bool SectionInside(uint64_t offset, uint64_t size, uint64_t length)
{
    // CheckedAdd makes an offset and size whose sum wraps past 64 bits fail instead of looking
    // short. Requiring offset >= BasisHeaderSize keeps a section from overlapping the header.
    uint64_t end = 0;
    return offset >= BasisHeaderSize && CheckedAdd(offset, size, end) && end <= length;
}

// Counts blocks of 4 texels, rounded up: 5 texels need (5 + 3) / 4 = 2 blocks, and 4 texels need
// 1.
uint16_t BlocksFor(uint32_t texels) { return uint16_t((texels + 3) / 4); }

// Where the slices of one image go: the colour (or UASTC) slice and, for
// ETC1S with alpha, the alpha slice after it.
struct BasisImagePlacement
{
    // Where the image goes in the texture: level, array member, face and depth slice, in the form
    // GetDataPointer takes.
    uint32_t level, member, face, slice;
    // Index into file.slices of the colour slice, or of the only slice for UASTC.
    uint32_t colourSlice;
    int64_t alphaSlice; // -1 without
};

// Walks the texture's images (member, face, level, depth slice) against the
// file's slices in file order and checks each: its image and level, its
// size, the alpha pairing, P-frames and the share it goes to. Nothing is
// copied, so it runs before the texture's buffer exists.
BasisFileError PlanBasisImages(const BasisFileView& file, const TextureHeader& texture,
                               std::vector<BasisImagePlacement>& plan)
{
    plan.clear();
    const BasisFileHeader& h = file.header;
    const bool etc1s = h.texFormat == uint8_t(BasisTexFormat::ETC1S);
    const bool withAlpha = etc1s && (h.flags & BasisFlagHasAlphaSlices) != 0;
    const bool video = h.texType == uint8_t(BasisTexType::VideoFrames);
    const std::vector<BasisSliceDesc>& slices = file.slices;
    // cursor walks file.slices in file order. Each image consumes one slice, or two when the file
    // has alpha slices, so the file must list slices in member, face, level, depth order.
    size_t cursor = 0;
    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
            for (uint32_t level = 0; level < texture.numMipMaps; ++level)
            {
                const uint32_t depth = texture.GetDepth(level);
                // Each depth slice gets an equal part of its level's data. A level of 4096 bytes
                // with depth 4 lets each slice hold at most 1024 bytes.
                const uint64_t share = texture.GetDataSize(int32_t(level), false, false) / depth;
                for (uint32_t z = 0; z < depth; ++z)
                {
                    if (cursor >= slices.size())
                        return BasisFileError::SliceOrder;
                    // The image number the file uses, not counting levels. With 6 faces and depth
                    // 1, member 1 face 2 slice 0 is image 8. Levels are matched separately through
                    // levelIndex.
                    const uint64_t image = (uint64_t(member) * texture.numFaces + face) * depth + z;
                    const auto matches = [&](const BasisSliceDesc& s) {
                        return s.imageIndex == image && s.levelIndex == level;
                    };
                    const auto sized = [&](const BasisSliceDesc& s) {
                        return s.origWidth == texture.GetWidth(level) && s.origHeight == texture.GetHeight(level);
                    };
                    const BasisSliceDesc& colour = slices[cursor];
                    if (!matches(colour))
                        return BasisFileError::SliceOrder;
                    if (!sized(colour))
                        return BasisFileError::ImageSizeMismatch;
                    // In ETC1S video files each slice must carry the I-frame flag. A slice without
                    // it depends on the frame before it and is refused.
                    if (etc1s && video && (colour.flags & BasisSliceIsIFrame) == 0)
                        return BasisFileError::PFrame;
                    uint64_t length = colour.fileSize;
                    BasisImagePlacement placement{level, member, face, z, uint32_t(cursor), -1};
                    // A colour slice must not carry the alpha flag, which marks only the second
                    // slice of a pair.
                    if (etc1s && (colour.flags & BasisSliceHasAlpha) != 0)
                        return BasisFileError::AlphaSliceMismatch;
                    // When the file has alpha slices, the very next slice must be the alpha of the
                    // same image and level. It must also have the same size and carry the alpha
                    // flag.
                    if (withAlpha)
                    {
                        if (cursor + 1 >= slices.size())
                            return BasisFileError::AlphaSliceMismatch;
                        const BasisSliceDesc& alpha = slices[cursor + 1];
                        if (!matches(alpha) || !sized(alpha) || (alpha.flags & BasisSliceHasAlpha) == 0)
                            return BasisFileError::AlphaSliceMismatch;
                        length += alpha.fileSize;
                        placement.alphaSlice = int64_t(cursor + 1);
                    }
                    // Colour and alpha together must fit the image's share. This keeps the copies
                    // in CopyBasisFileToTexture inside that image's region.
                    if (length > share)
                        return BasisFileError::SliceTooLongForShare;
                    plan.push_back(placement);
                    cursor += withAlpha ? 2 : 1;
                }
            }
    // Slices left over after every image has been matched are also reported as out of order.
    return cursor == slices.size() ? BasisFileError::None : BasisFileError::SliceOrder;
}

// The SupercompressionGlobalData block of an ETC1S file spread as `plan`
// says: the head from the file header, a descriptor per image in image
// order (level, member, face, slice) with offsets into the KTX 2.0 level
// layout, then the codebooks and tables copied from the file.
MetaDataBlock BuildGlobalData(const BasisFileView& file, const TextureHeader& texture,
                              const std::vector<BasisImagePlacement>& plan)
{
    const BasisFileHeader& h = file.header;
    const uint64_t images = plan.size();
    // The block holds the head, one descriptor per image, then the three ETC1S sections back to
    // back. The vector starts zeroed, so head bytes not stored below stay zero.
    const uint64_t descriptorsEnd = BasisGlobalDataHeadSize + images * BasisImageDescriptorSize;
    std::vector<uint8_t> block(size_t(descriptorsEnd + h.endpointCodebookSize + h.selectorCodebookSize + h.tablesSize),
                               0);
    // Head fields go at offsets 0, 2, 4, 8 and 12, copied from the file header. BuildBasisFile
    // reads them back from the same offsets.
    StoreU16(block.data(), h.totalEndpoints);
    StoreU16(block.data() + 2, h.totalSelectors);
    StoreU32(block.data() + 4, h.endpointCodebookSize);
    StoreU32(block.data() + 8, h.selectorCodebookSize);
    StoreU32(block.data() + 12, h.tablesSize);

    // Descriptor number of an image: the images of the levels before it,
    // then its place among its level's images.
    std::vector<uint64_t> levelStart(texture.numMipMaps, 0);
    // Descriptors run level first while the plan runs member first. For example, 3 levels of depth
    // 1 with 6 faces and 2 members give levelStart 0, 12, 24.
    for (uint32_t level = 1; level < texture.numMipMaps; ++level)
        levelStart[level] = levelStart[level - 1] +
                            uint64_t(texture.GetDepth(level - 1)) * texture.numFaces * texture.numArrayMembers;
    std::vector<BasisImageDescriptor> descriptors(static_cast<size_t>(images));
    std::vector<uint32_t> levelOf(size_t(images), 0);
    for (const BasisImagePlacement& p : plan)
    {
        const uint32_t depth = texture.GetDepth(p.level);
        // Continuing that example, level 1, member 1, face 2, slice 0 becomes descriptor 12 + 8 =
        // 20.
        const uint64_t n = levelStart[p.level] + (uint64_t(p.member) * texture.numFaces + p.face) * depth + p.slice;
        BasisImageDescriptor& d = descriptors[size_t(n)];
        // Outside video files every slice stands alone; the KTX 2.0 meaning
        // of bit 1, "is a P-frame", is therefore clear.
        d.imageFlags = 0;
        d.rgbSliceByteLength = file.slices[p.colourSlice].fileSize;
        d.alphaSliceByteLength = p.alphaSlice < 0 ? 0 : file.slices[size_t(p.alphaSlice)].fileSize;
        levelOf[size_t(n)] = p.level;
    }
    // Offsets count from the start of each level's data, so the running offset restarts when the
    // level changes. levelOf records each descriptor's level so that change can be seen.
    uint64_t offset = 0;
    for (size_t n = 0; n < descriptors.size(); ++n)
    {
        if (n == 0 || levelOf[n] != levelOf[n - 1])
            offset = 0;
        BasisImageDescriptor& d = descriptors[n];
        d.rgbSliceByteOffset = uint32_t(offset);
        // The alpha slice sits right after its colour slice, where CopyBasisFileToTexture copies
        // it. For example, an rgb offset of 0 and rgb length of 100 give an alpha offset of 100.
        d.alphaSliceByteOffset = d.alphaSliceByteLength == 0 ? 0 : uint32_t(offset + d.rgbSliceByteLength);
        // Advances by this image's stored length, so the next image of the same level starts after
        // it.
        offset += d.GetStoredLength();
        StoreBasisImageDescriptor(block.data() + BasisGlobalDataHeadSize + n * BasisImageDescriptorSize, d);
    }
    uint8_t* tail = block.data() + descriptorsEnd;
    // ParseBasisFile checked that these three sections lie inside the file, and the block was
    // sized with their lengths, so the copies stay in bounds.
    std::memcpy(tail, file.bytes + h.endpointCodebookOffset, h.endpointCodebookSize);
    tail += h.endpointCodebookSize;
    std::memcpy(tail, file.bytes + h.selectorCodebookOffset, h.selectorCodebookSize);
    tail += h.selectorCodebookSize;
    std::memcpy(tail, file.bytes + h.tablesOffset, h.tablesSize);
    return MetaDataBlock(VorluneFourCC, SupercompressionGlobalData, block.data(), block.size());
}

// The texture a parsed file describes: the shape of image 0, the MIP levels
// of image 0, members and faces from the texture type.
BasisFileError MakeBasisTextureHeader(const BasisFileView& file, TextureHeader& header)
{
    const BasisFileHeader& h = file.header;
    const BasisSliceDesc* first = nullptr;
    // levels becomes one more than the highest level index image 0 has. first becomes the first
    // level-0 slice of image 0 in file order.
    uint32_t levels = 0;
    for (const BasisSliceDesc& s : file.slices)
        if (s.imageIndex == 0)
        {
            levels = std::max<uint32_t>(levels, s.levelIndex + 1u);
            if (s.levelIndex == 0 && first == nullptr)
                first = &s;
        }
    if (first == nullptr)
        return BasisFileError::SliceOrder;

    // Types other than cube map arrays keep one face and make each image an array member.
    uint32_t members = h.totalImages;
    uint32_t faces = 1;
    switch (BasisTexType(h.texType))
    {
    case BasisTexType::Image2D:
    case BasisTexType::Array2D:
    case BasisTexType::VideoFrames:
    case BasisTexType::Volume:
        // Frames and volume slices each become an array member.
        break;
    case BasisTexType::CubemapArray:
        // A cube map array needs whole sets of six faces: 12 images give 2 members, while 7 images
        // are refused.
        if (h.totalImages % 6 != 0)
            return BasisFileError::CubemapImageCount;
        members = h.totalImages / 6;
        faces = 6;
        break;
    default:
        return BasisFileError::UnknownTextureType;
    }
    const bool etc1s = h.texFormat == uint8_t(BasisTexFormat::ETC1S);
    // Depth is always 1, so volume slices also load as array members. Colour space and channel
    // type are set here without reading the file's flags.
    header = TextureHeader(PixelType(etc1s ? BASISU_ETC1S : BASISU_UASTC), first->origHeight, first->origWidth, 1,
                           levels, members, faces, sRGB, UnsignedByteNorm);
    uint64_t size = 0;
    // More levels than the image size allows count as misordered slices. A texture whose data size
    // is zero or cannot be computed is refused as unsupported.
    if (levels > header.GetMaxMipLevels())
        return BasisFileError::SliceOrder;
    if (!header.IsValid() || !header.GetDataSize64(size) || size == 0)
        return BasisFileError::UnsupportedTexture;
    return BasisFileError::None;
}
} // namespace

uint16_t ComputeBasisCRC16(const uint8_t* bytes, uint64_t length)
{
    // The register starts at all ones and is inverted at the end. Each byte is folded in through
    // CRC16Table, most significant bit first.
    uint16_t crc = 0xFFFF;
    for (uint64_t i = 0; i < length; ++i)
        crc = uint16_t(crc << 8) ^ CRC16Table[(crc >> 8) ^ bytes[i]];
    return uint16_t(crc ^ 0xFFFF);
}

BasisFileError ParseBasisFile(const uint8_t* bytes, uint64_t length, BasisFileView& file)
{
    // The view is reset first, so any failure during the header checks leaves it empty.
    file = BasisFileView{};
    if (bytes == nullptr || length < BasisHeaderSize)
        return BasisFileError::TooShort;
    const BasisFileHeader h = ParseHeader(bytes);
    if (h.signature != BasisSignature || h.version != BasisFileVersion || h.headerSize != BasisHeaderSize)
        return BasisFileError::BadSignature;
    // The header CRC covers bytes 8 to the end of the header. That range includes dataCRC16 at
    // offset 12 but not headerCRC16 itself at offset 6.
    if (ComputeBasisCRC16(bytes + 8, BasisHeaderSize - 8) != h.headerCRC16)
        return BasisFileError::HeaderChecksum;
    // dataSize must account for exactly the bytes after the header, so both trailing and missing
    // bytes fail here.
    if (h.dataSize != length - BasisHeaderSize)
        return BasisFileError::DataSizeMismatch;
    if (ComputeBasisCRC16(bytes + BasisHeaderSize, h.dataSize) != h.dataCRC16)
        return BasisFileError::DataChecksum;

    const bool etc1s = h.texFormat == uint8_t(BasisTexFormat::ETC1S);
    // Only ETC1S and UASTC 4x4 are read. The ETC1S flag must agree with the format byte both ways.
    if ((h.texFormat != uint8_t(BasisTexFormat::ETC1S) && h.texFormat != uint8_t(BasisTexFormat::UASTC4x4)) ||
        etc1s != ((h.flags & BasisFlagETC1S) != 0))
        return BasisFileError::UnknownFormat;
    if (h.texType > uint8_t(BasisTexType::Volume))
        return BasisFileError::UnknownTextureType;
    if (h.totalSlices == 0 || h.totalImages == 0)
        return BasisFileError::NoImages;
    // The table size is computed in 64 bits, so a 24-bit slice count times 23 bytes cannot wrap.
    if (!SectionInside(h.sliceDescOffset, uint64_t(h.totalSlices) * BasisSliceDescSize, length))
        return BasisFileError::SectionOutsideFile;
    if (etc1s)
    {
        // ETC1S files must carry their own codebooks, so a file with the global codebook flag is
        // refused.
        if ((h.flags & BasisFlagUsesGlobalCodebook) != 0)
            return BasisFileError::GlobalCodebook;
        if (h.totalEndpoints == 0 || h.totalSelectors == 0 || h.endpointCodebookSize == 0 ||
            h.selectorCodebookSize == 0 || h.tablesSize == 0 ||
            !SectionInside(h.endpointCodebookOffset, h.endpointCodebookSize, length) ||
            !SectionInside(h.selectorCodebookOffset, h.selectorCodebookSize, length) ||
            !SectionInside(h.tablesOffset, h.tablesSize, length))
            return BasisFileError::SectionOutsideFile;
        // Reading this byte stays in bounds because the selector codebook was just checked to be
        // non-empty and inside the file.
        if ((bytes[h.selectorCodebookOffset] & BasisReservedSelectorBits) != 0)
            return BasisFileError::GlobalCodebook;
    }

    // The view points into the caller's bytes and copies nothing, so those bytes must outlive
    // every use of the view.
    file.bytes = bytes;
    file.length = length;
    file.header = h;
    file.slices.reserve(h.totalSlices);
    for (uint32_t i = 0; i < h.totalSlices; ++i)
    {
        const BasisSliceDesc s = ParseSliceDesc(bytes + h.sliceDescOffset + uint64_t(i) * BasisSliceDescSize);
        if (!SectionInside(s.fileOffset, s.fileSize, length))
            return BasisFileError::SliceOutsideFile;
        // Block counts must equal the size rounded up to 4: a 10 by 6 slice needs 3 by 2 blocks,
        // so a UASTC slice of that size is 96 bytes.
        if (s.origWidth == 0 || s.origHeight == 0 || s.fileSize == 0 || s.numBlocksX != BlocksFor(s.origWidth) ||
            s.numBlocksY != BlocksFor(s.origHeight))
            return BasisFileError::BadSliceDescription;
        // A UASTC slice is its blocks, 16 bytes each, nothing more or less.
        if (!etc1s && s.fileSize != uint64_t(s.numBlocksX) * s.numBlocksY * 16)
            return BasisFileError::BadSliceDescription;
        file.slices.push_back(s);
    }
    return BasisFileError::None;
}

BasisFileError CopyBasisFileToTexture(const BasisFileView& file, CKELTexture& texture, uint64_t expectedImages)
{
    // The buffer must already match the header, because the plan's shares are computed from that
    // shape.
    if (!texture.HeaderMatchesBuffer())
        return BasisFileError::UnsupportedTexture;
    std::vector<BasisImagePlacement> plan;
    const BasisFileError planned = PlanBasisImages(file, texture, plan);
    if (planned != BasisFileError::None)
        return planned;
    // expectedImages lets the caller confirm this texture's plan covers the same number of images
    // it planned for. LoadBasisFile passes its own plan's count.
    if (plan.size() != expectedImages)
        return BasisFileError::SliceOrder;

    const bool etc1s = file.header.texFormat == uint8_t(BasisTexFormat::ETC1S);
    MetaDataBlock global;
    if (etc1s)
    {
        // The global data is first added to a copy of the header. If that fails, the function
        // returns before any pixel data is written and the texture is unchanged.
        global = BuildGlobalData(file, texture, plan);
        TextureHeader check(texture);
        check.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
        if (!check.AddMetaData(global))
            return BasisFileError::UnsupportedTexture;
    }
    for (const BasisImagePlacement& p : plan)
    {
        // Colour goes at the start of the image's region and alpha right after it, both within the
        // share PlanBasisImages checked.
        uint8_t* target = texture.GetDataPointer(p.level, p.member, p.face, p.slice);
        const BasisSliceDesc& colour = file.slices[p.colourSlice];
        std::memcpy(target, file.bytes + colour.fileOffset, colour.fileSize);
        if (p.alphaSlice >= 0)
        {
            const BasisSliceDesc& alpha = file.slices[size_t(p.alphaSlice)];
            std::memcpy(target + colour.fileSize, file.bytes + alpha.fileOffset, alpha.fileSize);
        }
    }
    if (etc1s)
    {
        // Replaces any earlier global data. AddMetaData already succeeded on a copy of the same
        // header, so its result is not checked again.
        texture.RemoveMetaData(VorluneFourCC, SupercompressionGlobalData);
        texture.AddMetaData(global);
    }
    return BasisFileError::None;
}

BasisFileError LoadBasisFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    // Runs parse, shape, plan, allocate and copy in that order. texture is assigned only at the
    // end, so on any error it keeps its old contents.
    BasisFileView file;
    BasisFileError error = ParseBasisFile(bytes, length, file);
    if (error != BasisFileError::None)
        return error;
    TextureHeader header;
    error = MakeBasisTextureHeader(file, header);
    if (error != BasisFileError::None)
        return error;
    // Every slice is checked against the shape before the buffer, which a
    // small file may declare very large, is allocated.
    std::vector<BasisImagePlacement> plan;
    error = PlanBasisImages(file, header, plan);
    if (error != BasisFileError::None)
        return error;

    CKELTexture loaded;
    static_cast<TextureHeader&>(loaded) = header;
    uint64_t size = 0;
    // MakeBasisTextureHeader already checked that this size can be computed and is non-zero, so
    // the return value is not needed here.
    header.GetDataSize64(size);
    loaded.SetDataBuffer(CKELTexture::AllocateBuffer(size), size);
    error = CopyBasisFileToTexture(file, loaded, plan.size());
    if (error != BasisFileError::None)
        return error;
    texture = std::move(loaded);
    return BasisFileError::None;
}

bool ReadBasisFile(CKELTexture& texture, const uint8_t* bytes, uint64_t length)
{
    // Collapses the detailed error into success or failure.
    return LoadBasisFile(texture, bytes, length) == BasisFileError::None;
}

BasisFileError BuildBasisFile(const CKELTexture& texture, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    const uint64_t format = texture.pixelFormat.PixelTypeID;
    if (!texture.HeaderMatchesBuffer() || (format != BASISU_ETC1S && format != BASISU_UASTC))
        return BasisFileError::UnsupportedTexture;
    // The slice sizes are 16-bit fields: larger images are refused, not cut.
    if (texture.width > BasisMaxDimension || texture.height > BasisMaxDimension)
        return BasisFileError::UnsupportedTexture;
    const bool etc1s = format == BASISU_ETC1S;

    BasisFileHeader h;
    // Fills in the type, image count, format and flags. Offsets, sizes and CRCs are filled in
    // later by AssembleBasisFile.
    if (!DescribeBasisTexture(texture, h))
        return BasisFileError::UnsupportedTexture;

    // ETC1S: the codebooks and tables follow the image descriptors of the
    // global data, however many descriptors it holds.
    const MetaDataBlock* global = nullptr;
    uint64_t described = 0;
    const uint8_t* codebooks = nullptr;
    if (etc1s)
    {
        // The global data must describe at least one image per surface. described may be larger,
        // and the codebooks start after all described descriptors.
        global = texture.FindMetaDataBlock(VorluneFourCC, SupercompressionGlobalData);
        if (global == nullptr || global->data.empty() || !CountBasisImageDescriptors(*global, described) ||
            described < texture.GetSurfaceCount())
            return BasisFileError::MissingGlobalData;
        const uint8_t* head = global->data.data();
        h.totalEndpoints = LoadU16(head);
        h.totalSelectors = LoadU16(head + 2);
        h.endpointCodebookSize = LoadU32(head + 4);
        h.selectorCodebookSize = LoadU32(head + 8);
        h.tablesSize = LoadU32(head + 12);
        // The word at offset 16 must be zero. The codebook sizes must fit 24 bits, and all three
        // sizes must be non-zero, as ParseBasisFile demands when reading back.
        if (LoadU32(head + 16) != 0 || h.endpointCodebookSize > BasisMaxCount24 ||
            h.selectorCodebookSize > BasisMaxCount24 || h.endpointCodebookSize == 0 ||
            h.selectorCodebookSize == 0 || h.tablesSize == 0)
            return BasisFileError::MissingGlobalData;
        codebooks = head + BasisGlobalDataHeadSize + described * BasisImageDescriptorSize;
    }

    std::vector<BasisFileSlice> slices;
    bool anyAlpha = false, anyWithoutAlpha = false;
    // Slices are emitted in member, face, level, depth order, the order PlanBasisImages expects
    // when reading.
    for (uint32_t member = 0; member < texture.numArrayMembers; ++member)
        for (uint32_t face = 0; face < texture.numFaces; ++face)
            for (uint32_t level = 0; level < texture.numMipMaps; ++level)
            {
                const uint32_t depth = texture.GetDepth(level);
                const uint64_t share = texture.GetDataSize(int32_t(level), false, false) / depth;
                for (uint32_t z = 0; z < depth; ++z)
                {
                    BasisSliceDesc desc;
                    // Uses the same image numbering as the reader: (member * faces + face) * depth
                    // + z.
                    desc.imageIndex = (member * texture.numFaces + face) * depth + z;
                    desc.levelIndex = uint8_t(level);
                    desc.origWidth = uint16_t(texture.GetWidth(level));
                    desc.origHeight = uint16_t(texture.GetHeight(level));
                    desc.numBlocksX = BlocksFor(desc.origWidth);
                    desc.numBlocksY = BlocksFor(desc.origHeight);
                    const uint8_t* data = texture.GetDataPointer(level, member, face, z);
                    if (!etc1s)
                    {
                        // A UASTC slice takes the image's whole share of the level.
                        desc.fileSize = uint32_t(share);
                        slices.push_back({desc, data});
                        continue;
                    }
                    // Gives the descriptor number in level-first order. CountDepthSlices(level)
                    // times faces and members is added to the image's place within its level.
                    const uint64_t n = uint64_t(texture.CountDepthSlices(level)) * texture.numFaces *
                                           texture.numArrayMembers +
                                       (uint64_t(member) * texture.numFaces + face) * depth + z;
                    const BasisImageDescriptor image = GetBasisImageDescriptor(*global, n);
                    // The file is not a video, so P-frames have no place in
                    // it, and bit 1 of the slice flags stays clear.
                    if ((image.imageFlags & BasisImageIsPFrame) != 0 || image.rgbSliceByteLength == 0)
                        return BasisFileError::UnsupportedTexture;
                    // Colour plus alpha must fit the image's share, since both are read from
                    // inside it.
                    if (image.GetStoredLength() > share)
                        return BasisFileError::SliceTooLongForShare;
                    // The alpha and I-frame bits are cleared from the copied flags. The alpha bit
                    // is set again only on the alpha slice.
                    desc.flags = uint8_t(image.imageFlags & ~uint32_t(BasisSliceHasAlpha | BasisSliceIsIFrame));
                    desc.fileSize = image.rgbSliceByteLength;
                    slices.push_back({desc, data});
                    (image.alphaSliceByteLength != 0 ? anyAlpha : anyWithoutAlpha) = true;
                    // The alpha slice's bytes are read right after the colour bytes, the layout
                    // CopyBasisFileToTexture produces.
                    if (image.alphaSliceByteLength != 0)
                    {
                        desc.flags |= BasisSliceHasAlpha;
                        desc.fileSize = image.alphaSliceByteLength;
                        slices.push_back({desc, data + image.rgbSliceByteLength});
                    }
                }
            }
    // Readers pair every colour slice with an alpha slice or none.
    if (anyAlpha && anyWithoutAlpha)
        return BasisFileError::AlphaSliceMismatch;
    if (anyAlpha)
        h.flags |= BasisFlagHasAlphaSlices;
    return AssembleBasisFile(h, codebooks, slices, bytes);
}

bool DescribeBasisTexture(const TextureHeader& texture, BasisFileHeader& h)
{
    // Any face count that is a multiple of six makes a cube map array. For example, 6 faces and 2
    // members write 12 images, which MakeBasisTextureHeader reads back as 2 members of 6 faces.
    if (texture.numFaces % 6 == 0)
    {
        h.texType = uint8_t(BasisTexType::CubemapArray);
        h.totalImages = texture.numFaces * texture.numArrayMembers;
    }
    else if (texture.depth >= 2)
    {
        // Only one volume of one level has a full description in the file.
        if (texture.numMipMaps > 1 || texture.numArrayMembers > 1 || texture.numFaces > 1)
            return false;
        h.texType = uint8_t(BasisTexType::Volume);
        h.totalImages = texture.depth;
    }
    else
    {
        h.texType = uint8_t(BasisTexType::Array2D);
        h.totalImages = texture.numArrayMembers;
    }
    // Image counts go in a 24-bit field and level indexes in one byte, so larger values are
    // refused rather than cut.
    if (h.totalImages > BasisMaxCount24 || texture.numMipMaps > 0xFF)
        return false;
    const bool etc1s = texture.pixelFormat.PixelTypeID == BASISU_ETC1S;
    h.texFormat = uint8_t(etc1s ? BasisTexFormat::ETC1S : BasisTexFormat::UASTC4x4);
    // The flags are overwritten here, leaving only the ETC1S bit. BuildBasisFile may add the alpha
    // flag afterwards.
    h.flags = etc1s ? BasisFlagETC1S : 0;
    return true;
}

BasisFileError AssembleBasisFile(BasisFileHeader h, const uint8_t* codebooks, std::vector<BasisFileSlice>& slices,
                                 std::vector<uint8_t>& bytes)
{
    bytes.clear();
    const bool etc1s = h.texFormat == uint8_t(BasisTexFormat::ETC1S);
    // running tracks the next free file offset. For ETC1S, the endpoint codebook, selector
    // codebook and tables follow the header back to back.
    uint64_t running = BasisHeaderSize;
    if (etc1s)
    {
        h.endpointCodebookOffset = BasisHeaderSize;
        h.selectorCodebookOffset = BasisHeaderSize + h.endpointCodebookSize;
        h.tablesOffset = h.selectorCodebookOffset + h.selectorCodebookSize;
        running = uint64_t(h.tablesOffset) + h.tablesSize;
    }
    if (slices.size() > BasisMaxCount24)
        return BasisFileError::UnsupportedTexture;
    h.totalSlices = uint32_t(slices.size());
    for (BasisFileSlice& slice : slices)
    {
        // Offsets are clamped to 32 bits only for the store. A file that passes the 32-bit size
        // limit is refused below, before anything is written.
        slice.desc.fileOffset = uint32_t(std::min<uint64_t>(running, 0xFFFFFFFF));
        slice.desc.dataCRC16 = ComputeBasisCRC16(slice.data, slice.desc.fileSize);
        running += slice.desc.fileSize;
    }
    // The slice descriptions go last, after all the slice data.
    const uint64_t fileSize = running + uint64_t(slices.size()) * BasisSliceDescSize;
    if (fileSize > 0xFFFFFFFF)
        return BasisFileError::UnsupportedTexture;
    h.sliceDescOffset = uint32_t(running);
    h.dataSize = uint32_t(fileSize - BasisHeaderSize);

    ByteWriter writer(bytes);
    writer.Reserve(fileSize);
    // The header is written with whatever CRC values h holds. Both CRCs are patched once every
    // byte is in place.
    WriteHeader(writer, h);
    if (etc1s)
        writer.WriteBytes(codebooks, uint64_t(h.endpointCodebookSize) + h.selectorCodebookSize + h.tablesSize);
    for (const BasisFileSlice& slice : slices)
        writer.WriteBytes(slice.data, slice.desc.fileSize);
    for (const BasisFileSlice& slice : slices)
        WriteSliceDesc(writer, slice.desc);
    // The data CRC is stored first because the header CRC covers bytes 8 onward, which include the
    // data CRC at offset 12.
    StoreU16(bytes.data() + 12, ComputeBasisCRC16(bytes.data() + BasisHeaderSize, h.dataSize));
    StoreU16(bytes.data() + 6, ComputeBasisCRC16(bytes.data() + 8, BasisHeaderSize - 8));
    return BasisFileError::None;
}

bool CKELTexture::WriteBasisFile(std::vector<uint8_t>& bytes) const
{
    // Drops the error detail and reports only success or failure.
    return BuildBasisFile(*this, bytes) == BasisFileError::None;
}

} // namespace keltexture
