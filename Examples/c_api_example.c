/* The main job (Examples/main_job.py) in C, through the C-style API: load an
   image or a texture, compress it to BC1, or to BC3 when its alpha channel is
   used, and save it as a DDS file (or the container its output path's
   extension names). It makes the main job's choices for every input, so the
   two write the same texels:

   - A texture (a .kel, .ktx, .ktx2, .dds, .astc or .basis file) is first
     decoded to 8-bit RGBA in its own colour space, whatever it holds: a block
     format, luminance, two channels, alpha first, floats. Padding bits (the x
     of x8r8g8b8) give an opaque alpha, and ASTC blocks that hold HDR values
     (which .astc and KTX 1.1 files cannot mark, nor KTX 2.0 files in sRGB)
     are decoded as HDR in the texture's colour space, clamped to 0..1. A
     file the library reads no texels from (a BC7 DDS file) is refused as it
     loads, a texture it cannot decode at the decode.
   - An image keeps its own channels; a grey image is spread over red, green
     and blue (grey + alpha over red, green, blue and alpha).
   - Every MIP level, cube face, array member and 3D slice is kept and
     compressed, BC3 when any of them uses its alpha.
   - The output's missing folders are made first.

   Usage: c_api_example [input [output.dds]]

   Without arguments it reads the project's test photograph (run it from the
   project folder) and writes c_api_example.dds into the current folder. The
   README's "Using the library from C" shows how to compile and link it. */
#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifndef VORLUNE_EXAMPLE_IMAGE
#define VORLUNE_EXAMPLE_IMAGE "Tests/Data/astronaut-256.png"
#endif

/* Whether `path` ends in `extension` (".dds"), in any case. The library goes
   by the text from the last full stop of the whole path. */
static bool has_extension(const char* path, const char* extension)
{
    const char* stop = strrchr(path, '.');
    if (!stop || strlen(stop) != strlen(extension))
        return false;
    for (size_t i = 0; stop[i]; ++i)
        if (tolower((unsigned char)stop[i]) != extension[i])
            return false;
    return true;
}

static bool has_any_extension(const char* path, const char* const* extensions)
{
    for (; *extensions; ++extensions)
        if (has_extension(path, *extensions))
            return true;
    return false;
}

/* The paths the library loads with a texture reader; every other path is
   read as an image. */
static const char* const texture_extensions[] = {".kel", ".ktx", ".ktx2", ".dds", ".astc", ".basis", NULL};
/* The containers that hold BC blocks. SaveToFile writes any other extension
   as a .kel file with ".kel" appended to the name. */
static const char* const block_containers[] = {".kel", ".ktx", ".ktx2", ".dds", ".h", NULL};

static bool is_folder(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

/* Why `output` names no file to write, or null when it names one. */
static const char* output_problem(const char* output)
{
    if (!*output)
        return "the output path is empty";
    const char* slash = strrchr(output, '/');
    const char* name = slash ? slash + 1 : output;
    if (!*name || !strcmp(name, ".") || !strcmp(name, ".."))
        return "the output path ends in a folder, not a file name";
    if (is_folder(output))
        return "it is a folder";
    if (has_extension(output, ".astc"))
        return "an ASTC file holds only ASTC blocks";
    if (has_extension(output, ".basis"))
        return "a .basis file holds only Basis Universal data";
    return NULL;
}

/* Makes the folders of `output` that do not exist yet, as `mkdir -p` makes
   them. False, with a message, when one cannot be made: a file stands in its
   place, a name is too long, permission is lacking. */
static bool make_folders(const char* output)
{
    size_t length = strlen(output);
    char* folder = malloc(length + 1);
    if (!folder)
    {
        fprintf(stderr, "c_api_example: cannot make the folders for '%s': memory ran short\n", output);
        return false;
    }
    memcpy(folder, output, length + 1);
    /* Each slash ends a folder's name; the file's own name follows the last. */
    for (char* slash = strchr(folder + 1, '/'); slash; slash = strchr(slash + 1, '/'))
    {
        if (slash[-1] == '/')
            continue; /* an empty name, as in a//b */
        *slash = 0;
        struct stat status;
        const char* problem = NULL;
        if (stat(folder, &status) == 0)
            problem = S_ISDIR(status.st_mode) ? NULL : "a file is in its place";
        else if (mkdir(folder, 0777) != 0)
        {
            int error = errno; /* another program may have made it meanwhile */
            if (error != EEXIST || !is_folder(folder))
                problem = strerror(error);
        }
        if (problem)
        {
            fprintf(stderr, "c_api_example: cannot make the folder '%s' for '%s': %s\n", folder, output, problem);
            free(folder);
            return false;
        }
        *slash = '/';
    }
    free(folder);
    return true;
}

/* The letter of channel `position` (0 to 3) of an uncompressed pixel format:
   the four low bytes name the channels, the four high ones give their widths.
   0 for a block format or an empty position. */
static char channel_letter(uint64_t pixelFormat, int position)
{
    if ((pixelFormat >> 32) == 0)
        return 0;
    return (char)(pixelFormat >> (8 * position));
}

static bool has_channel(uint64_t pixelFormat, char letter)
{
    for (int position = 0; position < 4; ++position)
        if (channel_letter(pixelFormat, position) == letter)
            return true;
    return false;
}

static uint64_t rgba_format(uint8_t bits)
{
    uint32_t names[4] = {Red, Green, Blue, Alpha};
    uint8_t widths[4] = {bits, bits, bits, bits};
    return CreatePixelFormatID(4, names, widths);
}

/* Transcodes the whole texture to 8-bit (or 32-bit float) RGBA in the given
   colour space. False, with the texture unchanged, when the library cannot. */
static bool transcode(TextureHandle texture, uint64_t pixelFormat, uint32_t channelType, uint32_t colourSpace)
{
    PackedTranscoderOptions options;
    memset(&options, 0, sizeof(options));
    options.sizeOfStruct = VORLUNE_TRANSCODER_OPTIONS_SIZE_V2;
    options.pixelFormat = pixelFormat;
    for (int channel = 0; channel < 4; ++channel)
        options.channelType[channel] = channelType;
    options.colourspace = colourSpace;
    options.maxRange = 1.0f;
    options.maxThreads = 0; /* the library chooses */
    return Transcode(texture, &options);
}

/* The texels of an RGBA texture of one-byte channels, and their count. */
static const uint8_t* rgba8_texels(TextureHandle texture, uint32_t* count)
{
    *count = GetTextureDataSize(GetTextureHeader(texture), -1, true, true) / 4;
    return GetTextureDataPtr(texture, 0, 0, 0, 0);
}

/* Whether an 8-bit RGBA texel has the ASTC error colour: magenta, (254, 0,
   254, 254) where astcenc reads an HDR block as linear LDR, (255, 0, 255,
   255) where it reads one as sRGB or cannot read a block at all. An LDR image
   may hold that colour too. */
static bool is_astc_error_colour(const uint8_t* texel)
{
    return texel[0] >= 254 && texel[1] == 0 && texel[2] >= 254 && texel[3] >= 254;
}

/* Decodes an ASTC texture that was loaded as LDR (`loaded`, which this takes
   over) as HDR, then to 8-bit RGBA, its values clamped to 0..1, both in its
   own colour space. Returns the decoded texture, or null when that fails or
   gives the HDR decoder's error colour (NaN): then the blocks are damaged
   rather than HDR ones. */
static TextureHandle decode_as_hdr(TextureHandle loaded)
{
    uint32_t colourSpace = GetColourSpace(GetTextureHeader(loaded));
    SetTextureChannelType(GetTextureHeader(loaded), SignedFloat);
    if (!transcode(loaded, rgba_format(32), SignedFloat, colourSpace))
    {
        DestroyTexture(loaded);
        return NULL;
    }
    const float* values = (const float*)(const void*)GetTextureDataPtr(loaded, 0, 0, 0, 0);
    uint32_t count = GetTextureDataSize(GetTextureHeader(loaded), -1, true, true) / sizeof(float);
    for (uint32_t i = 0; values && i < count; ++i)
    {
        if (isnan(values[i]))
        {
            DestroyTexture(loaded);
            return NULL;
        }
    }
    if (!values || !transcode(loaded, rgba_format(8), UnsignedByteNorm, colourSpace))
    {
        DestroyTexture(loaded);
        return NULL;
    }
    return loaded;
}

/* Decodes a loaded texture to 8-bit RGBA in its own colour space. Returns the
   decoded texture (`texture` itself, or a new one in its place, the old one
   destroyed), sets `how` to a phrase for the report and `padded` to whether
   padding bits became an opaque alpha; null, with `texture` destroyed, when
   the library cannot decode it. */
static TextureHandle decode_texture(TextureHandle texture, const char** how, bool* padded)
{
    TextureHeaderHandle header = GetTextureHeader(texture);
    uint64_t pixelFormat = GetTexturePixelFormat(header);
    uint32_t colourSpace = GetColourSpace(header);
    /* A texture loaded with a float type decodes as HDR already; a byte-typed
       ASTC texture may hide HDR blocks, in either colour space: .astc and KTX
       1.1 files cannot mark them, nor can KTX 2.0 in sRGB, which has no sRGB
       HDR format. */
    bool mayHideHDR =
        pixelFormat >= ASTC_4x4 && pixelFormat <= ASTC_6x6x6 && GetTextureChannelType(header) == UnsignedByteNorm;
    TextureHandle loaded = NULL;
    if (mayHideHDR && !(loaded = CopyTexture(texture)))
    {
        DestroyTexture(texture);
        return NULL;
    }
    if (!transcode(texture, rgba_format(8), UnsignedByteNorm, colourSpace))
    {
        DestroyTexture(loaded);
        DestroyTexture(texture);
        return NULL;
    }
    *how = "decoded to 8-bit RGBA";
    *padded = false;

    if (loaded)
    {
        /* The HDR decode gives an LDR block's texels as the LDR decode does,
           those of the error colour included; it changes only texels of HDR
           blocks (or of blocks it cannot read, which it refuses). */
        uint32_t count;
        const uint8_t* texels = rgba8_texels(texture, &count);
        bool marked = false;
        for (uint32_t i = 0; texels && i < count && !marked; ++i)
            marked = is_astc_error_colour(texels + 4 * i);
        TextureHandle hdr = NULL;
        if (marked)
            hdr = decode_as_hdr(loaded);
        else
            DestroyTexture(loaded);
        if (hdr)
        {
            uint32_t hdrCount;
            const uint8_t* hdrTexels = rgba8_texels(hdr, &hdrCount);
            bool changed = false;
            for (uint32_t i = 0; hdrTexels && i < count && i < hdrCount && !changed; ++i)
                changed = is_astc_error_colour(texels + 4 * i) && memcmp(texels + 4 * i, hdrTexels + 4 * i, 4) != 0;
            if (changed)
            {
                DestroyTexture(texture);
                texture = hdr;
                *how = "decoded as HDR to 8-bit RGBA, clamped to 0..1";
            }
            else
                DestroyTexture(hdr);
        }
    }

    if (has_channel(pixelFormat, 'x') && !has_channel(pixelFormat, 'a'))
    {
        /* The decode takes alpha from the padding bits, which hold none. */
        int32_t channels[1] = {Alpha};
        uint32_t values[1] = {255};
        if (!SetChannels(texture, 1, channels, values))
        {
            DestroyTexture(texture);
            return NULL;
        }
        *padded = true;
    }
    return texture;
}

/* Grey images load with one channel, red, and grey + alpha images with two,
   red and green. Returns a new texture of the same size, channel width,
   channel type and colour space that holds the grey in red, green and blue
   and the alpha (if any) in alpha, or null when that fails. The grey texture
   is left as it is. */
static TextureHandle expand_grey(TextureHandle grey)
{
    TextureHeaderHandle greyHeader = GetTextureHeader(grey);
    uint32_t channels = GetTextureChannelCount(greyHeader);
    uint32_t count = channels == 2 ? 4 : 3;
    uint8_t bits = (uint8_t)(GetTextureBitsPerPixel(greyHeader) / channels);
    uint32_t names[4] = {Red, Green, Blue, Alpha};
    uint8_t widths[4] = {bits, bits, bits, bits};

    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    params.pixelFormat = CreatePixelFormatID(count, names, widths);
    params.width = GetTextureWidth(greyHeader, 0);
    params.height = GetTextureHeight(greyHeader, 0);
    params.colourSpace = GetColourSpace(greyHeader);
    params.channelType = GetTextureChannelType(greyHeader);
    TextureHeaderHandle header = CreateTextureHeader(&params);
    if (!header)
        return NULL;
    /* A null data pointer gives a texture of zeros, filled below. */
    TextureHandle expanded = CreateTexture(header, NULL, 0);
    DestroyTextureHeader(header);
    if (!expanded)
        return NULL;

    /* Red, green and blue take the grey; alpha takes the second channel. */
    int32_t destination[4] = {Red, Green, Blue, Alpha};
    int32_t source[4] = {Red, Red, Red, Green};
    if (!CopyChannels(expanded, grey, count, destination, source))
    {
        DestroyTexture(expanded);
        return NULL;
    }
    return expanded;
}

/* Whether the texture has four channels, alpha last (as images and decoded
   textures have), and some texel's alpha is below the channel type's
   maximum: 255 for 8-bit channels, 65535 for 16-bit ones and 1.0 for 32-bit
   float ones. A texture whose alpha is opaque everywhere needs no more than
   BC1. */
static bool uses_alpha(TextureHandle texture)
{
    TextureHeaderHandle header = GetTextureHeader(texture);
    if (GetTextureChannelCount(header) != 4)
        return false;
    uint32_t bytes = GetTextureBitsPerPixel(header) / 4 / 8; /* of one channel */
    uint32_t texelBytes = 4 * bytes;
    /* The first surface starts the buffer, and the others follow it. */
    const uint8_t* data = GetTextureDataPtr(texture, 0, 0, 0, 0);
    uint32_t size = GetTextureDataSize(header, -1, true, true);
    if (!data)
        return false;
    for (uint32_t at = 3 * bytes; at + bytes <= size; at += texelBytes)
    {
        /* memcpy reads the value whatever the alignment of its bytes. */
        if (bytes == 1 && data[at] < 255)
            return true;
        if (bytes == 2)
        {
            uint16_t alpha;
            memcpy(&alpha, data + at, sizeof(alpha));
            if (alpha < 65535)
                return true;
        }
        if (bytes == 4)
        {
            float alpha;
            memcpy(&alpha, data + at, sizeof(alpha));
            if (alpha < 1.0f)
                return true;
        }
    }
    return false;
}

/* A name for the report: the channel letters and widths of an uncompressed
   format (a8l8), or the number of a block format. */
static void format_name(uint64_t pixelFormat, char* name, size_t size)
{
    if ((pixelFormat >> 32) == 0)
    {
        snprintf(name, size, "pixel format %u", (unsigned)pixelFormat);
        return;
    }
    size_t length = 0;
    name[0] = 0;
    for (int position = 0; position < 4 && length < size; ++position)
    {
        char letter = channel_letter(pixelFormat, position);
        if (letter)
            length += (size_t)snprintf(name + length, size - length, "%c%u", letter,
                                       (unsigned)(uint8_t)(pixelFormat >> (32 + 8 * position)));
    }
}

int main(int argc, char** argv)
{
    if (argc > 3)
    {
        fprintf(stderr, "usage: %s [input [output.dds]]\n", argv[0]);
        return 2;
    }
    const char* input = argc > 1 ? argv[1] : VORLUNE_EXAMPLE_IMAGE;
    const char* output = argc > 2 ? argv[2] : "c_api_example.dds";
    const char* problem = output_problem(output);
    if (problem)
    {
        fprintf(stderr, "c_api_example: cannot write '%s': %s; the example writes BC1/BC3 to .kel, .ktx, .ktx2, "
                        ".dds or .h (any other extension gets \".kel\" appended)\n",
                output, problem);
        return 1;
    }
    struct stat inputStatus;
    bool found = stat(input, &inputStatus) == 0;
    if (!found || S_ISDIR(inputStatus.st_mode))
    {
        fprintf(stderr, "c_api_example: cannot load '%s': %s\n", input, found ? "it is a folder" : "no such file");
        return 1;
    }

    /* An image loads with the image's own channels (one for grey, two for
       grey + alpha), 8 or 16 bits wide (32-bit floats for an HDR image), in
       sRGB (Linear for an HDR image). A texture loads as its file stores it. */
    TextureHandle texture = CreateTextureFromFile(input);
    if (!texture || GetTextureDataSize(GetTextureHeader(texture), -1, true, true) == 0)
    {
        fprintf(stderr, "c_api_example: cannot load '%s': the library reads no texels from it (or memory ran short)\n",
                input);
        DestroyTexture(texture);
        return 1;
    }
    TextureHeaderHandle header = GetTextureHeader(texture);
    unsigned width = (unsigned)GetTextureWidth(header, 0), height = (unsigned)GetTextureHeight(header, 0);

    if (has_any_extension(input, texture_extensions))
    {
        /* A texture: decode whatever it holds to 8-bit RGBA, keeping its
           colour space, and go on as for an RGBA image. */
        char stored[32];
        format_name(GetTexturePixelFormat(header), stored, sizeof(stored));
        const char* colourSpace = GetColourSpace(header) == sRGB ? "sRGB" : "Linear";
        const char* how = NULL;
        bool padded = false;
        texture = decode_texture(texture, &how, &padded);
        if (!texture)
        {
            fprintf(stderr, "c_api_example: cannot decode '%s': the library cannot turn its %s texels into 8-bit "
                            "RGBA (or memory ran short)\n",
                    input, stored);
            return 1;
        }
        printf("loaded %s: %u x %u, %s (%s), %s%s\n", input, width, height, stored, colourSpace, how,
               padded ? ", its padding bits read as opaque alpha" : "");
    }
    else
    {
        uint32_t channels = GetTextureChannelCount(header);
        printf("loaded %s: %u x %u, %u channels\n", input, width, height, (unsigned)channels);
        /* BC1 and BC3 encode red, green and blue: a grey image (with or
           without alpha) first becomes RGB (or RGBA) with red = green = blue. */
        if (channels == 1 || channels == 2)
        {
            TextureHandle expanded = expand_grey(texture);
            DestroyTexture(texture);
            if (!expanded)
            {
                fprintf(stderr, "c_api_example: cannot spread the grey image over red, green and blue\n");
                return 1;
            }
            texture = expanded;
        }
    }
    header = GetTextureHeader(texture);

    /* BC1 for opaque texels, BC3 when the alpha channel is used, in the
       input's colour space. The BC encoders have no quality setting. */
    bool alpha = uses_alpha(texture);
    const char* formatName = alpha ? "BC3" : "BC1";
    if (!transcode(texture, alpha ? BC3 : BC1, UnsignedByteNorm, GetColourSpace(header)))
    {
        fprintf(stderr, "c_api_example: cannot compress the image to %s\n", formatName);
        DestroyTexture(texture);
        return 1;
    }
    printf("compressed to %s: %u bytes\n", formatName, (unsigned)GetTextureDataSize(header, -1, true, true));

    /* The extension picks the container, which keeps every MIP level, cube
       face, array member and 3D slice. A DDS file stores BC1 and BC3 under
       the DXT1 and DXT5 codes, or under the DX10 header's DXGI formats for
       an array of two or more members. The output's missing folders are made
       first, as the main job makes them. */
    if (!make_folders(output))
    {
        DestroyTexture(texture);
        return 1;
    }
    if (!SaveToFile(texture, output))
    {
        fprintf(stderr, "c_api_example: cannot save '%s': the file cannot be written there (or memory ran short)\n",
                output);
        DestroyTexture(texture);
        return 1;
    }
    printf("saved %s%s\n", output, has_any_extension(output, block_containers) ? "" : ".kel");
    DestroyTexture(texture);
    return 0;
}
