/* The main job in C, through the C-style API: load an image, spread a grey
   image over red, green and blue, compress it to BC1, or to BC3 when its alpha
   channel is used, and save it as a DDS file (or the container its output
   path's extension names). It makes the choices the Python main job
   (Examples/main_job.py) makes for an image, so the two write the same
   texels; unlike the main job, it does not first decode a texture given as
   its input.

   Usage: c_api_example [input-image [output.dds]]

   Without arguments it reads the project's test photograph (run it from the
   project folder) and writes c_api_example.dds into the current folder. The
   README's "Using the library from C" shows how to compile and link it. */
#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifndef VORLUNE_EXAMPLE_IMAGE
#define VORLUNE_EXAMPLE_IMAGE "Tests/Data/astronaut-256.png"
#endif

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

/* Whether the texture has four channels, alpha last, and some texel's alpha
   is below the channel type's maximum: 255 for 8-bit channels, 65535 for
   16-bit ones and 1.0 for 32-bit float ones. An image whose alpha is opaque
   everywhere needs no more than BC1. */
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

int main(int argc, char** argv)
{
    if (argc > 3)
    {
        fprintf(stderr, "usage: %s [input-image [output.dds]]\n", argv[0]);
        return 2;
    }
    const char* input = argc > 1 ? argv[1] : VORLUNE_EXAMPLE_IMAGE;
    const char* output = argc > 2 ? argv[2] : "c_api_example.dds";

    /* An image loads with the image's own channels (one for grey, two for
       grey + alpha), 8 or 16 bits wide (32-bit floats for an HDR image), in
       sRGB (Linear for an HDR image). */
    TextureHandle texture = CreateTextureFromFile(input);
    if (!texture)
    {
        fprintf(stderr, "c_api_example: cannot load the image %s\n", input);
        return 1;
    }
    TextureHeaderHandle header = GetTextureHeader(texture);
    uint32_t channels = GetTextureChannelCount(header);
    printf("loaded %s: %u x %u, %u channels\n", input, (unsigned)GetTextureWidth(header, 0),
           (unsigned)GetTextureHeight(header, 0), (unsigned)channels);

    /* BC1 and BC3 encode red, green and blue: a grey image (with or without
       alpha) first becomes RGB (or RGBA) with red = green = blue. */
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
        header = GetTextureHeader(texture);
    }

    /* BC1 for opaque images, BC3 when the alpha channel is used, in the
       image's colour space. The BC encoders have no quality setting, and 0
       threads lets the library choose. */
    bool alpha = uses_alpha(texture);
    PackedTranscoderOptions options;
    memset(&options, 0, sizeof(options));
    options.sizeOfStruct = VORLUNE_TRANSCODER_OPTIONS_SIZE_V2;
    options.pixelFormat = alpha ? BC3 : BC1;
    for (int channel = 0; channel < 4; ++channel)
        options.channelType[channel] = UnsignedByteNorm;
    options.colourspace = GetColourSpace(header);
    options.maxRange = 1.0f;
    options.maxThreads = 0;
    const char* formatName = alpha ? "BC3" : "BC1";
    if (!Transcode(texture, &options))
    {
        fprintf(stderr, "c_api_example: cannot compress the image to %s\n", formatName);
        DestroyTexture(texture);
        return 1;
    }
    printf("compressed to %s: %u bytes\n", formatName, (unsigned)GetTextureDataSize(header, -1, true, true));

    /* The extension picks the container. A DDS file stores one BC1 or BC3
       surface under the DXT1 or DXT5 code. */
    if (!SaveToFile(texture, output))
    {
        fprintf(stderr, "c_api_example: cannot save %s\n", output);
        DestroyTexture(texture);
        return 1;
    }
    printf("saved %s\n", output);
    DestroyTexture(texture);
    return 0;
}
