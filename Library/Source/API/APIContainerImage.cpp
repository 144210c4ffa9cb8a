// The C-style API's size check of a container image held in memory, so that
// callers can tell a cut-off image from one that holds no container. Reading a
// legacy header can allocate meta data: a shortage of memory gives 0.

#include "API/APIGuard.h"
#include "API/APIHandles.h"
#include "Core/ByteReader.h"
#include "Containers/LegacyFile.h"

using namespace keltexture;

uint64_t GetContainerImageSize(const uint8_t* data, uint64_t length)
{
    return CatchAll(uint64_t(0), [&]() -> uint64_t {
        // The first word tells the container; fewer bytes cannot hold one
        // (an empty buffer may have a null pointer). A null pointer with a
        // length of 4 or more gives no bytes to read: no container.
        if (length < sizeof(uint32_t))
            return sizeof(uint32_t);
        if (data == nullptr)
            return 0;
        const uint32_t first = LoadU32(data);
        TextureHeader header;
        uint64_t headerBytes = 0;
        if (first == VorluneFourCC)
        {
            if (length < TextureHeaderSize)
                return TextureHeaderSize;
            header.ReadHeaderBytes(data);
            headerBytes = TextureHeaderSize + uint64_t(header.metaDataSize);
        }
        else if (first == LegacyV1HeaderSize || first == LegacyV2HeaderSize)
        {
            if (length < first)
                return first;
            ReadLegacyHeader(data, first, header);
            headerBytes = first;
        }
        else
            return 0;

        // ETC1S slices are stored at their compressed lengths, which only the
        // reader works out; a header the library refuses has no data size.
        uint64_t dataSize = 0;
        const bool packedSlices = first == VorluneFourCC && header.pixelFormat.PixelTypeID == BASISU_ETC1S;
        if (packedSlices || !header.IsValid() || !header.GetDataSize64(dataSize))
            dataSize = 0;
        return headerBytes + dataSize;
    });
}
