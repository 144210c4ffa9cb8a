/* The main job in C, through the C-style API: load an image, compress it to
   BC1 and save it as a DDS file.

   Usage: c_api_example [input-image [output.dds]]

   Without arguments it reads the project's test photograph (run it from the
   project folder) and writes c_api_example.dds into the current folder. The
   README's "Using the library from C" shows how to compile and link it. */
#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <stdio.h>
#include <string.h>

#ifndef VORLUNE_EXAMPLE_IMAGE
#define VORLUNE_EXAMPLE_IMAGE "Tests/Data/astronaut-256.png"
#endif

int main(int argc, char** argv)
{
    if (argc > 3)
    {
        fprintf(stderr, "usage: %s [input-image [output.dds]]\n", argv[0]);
        return 2;
    }
    const char* input = argc > 1 ? argv[1] : VORLUNE_EXAMPLE_IMAGE;
    const char* output = argc > 2 ? argv[2] : "c_api_example.dds";

    /* An image loads as 8-bit data with the image's channels, in sRGB. */
    TextureHandle texture = CreateTextureFromFile(input);
    if (!texture)
    {
        fprintf(stderr, "c_api_example: cannot load the image %s\n", input);
        return 1;
    }
    TextureHeaderHandle header = GetTextureHeader(texture);
    printf("loaded %s: %u x %u, %u channels\n", input, (unsigned)GetTextureWidth(header, 0),
           (unsigned)GetTextureHeight(header, 0), (unsigned)GetTextureChannelCount(header));

    /* BC1 keeps the image's colour space; the BC encoder has no quality
       setting, and 0 threads lets the library choose. */
    PackedTranscoderOptions options;
    memset(&options, 0, sizeof(options));
    options.sizeOfStruct = VORLUNE_TRANSCODER_OPTIONS_SIZE_V2;
    options.pixelFormat = BC1;
    for (int channel = 0; channel < 4; ++channel)
        options.channelType[channel] = UnsignedByteNorm;
    options.colourspace = GetColourSpace(header);
    options.maxRange = 1.0f;
    options.maxThreads = 0;
    if (!Transcode(texture, &options))
    {
        fprintf(stderr, "c_api_example: cannot compress the image to BC1\n");
        DestroyTexture(texture);
        return 1;
    }
    printf("compressed to BC1: %u bytes\n", (unsigned)GetTextureDataSize(header, -1, true, true));

    /* The extension picks the container. */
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
