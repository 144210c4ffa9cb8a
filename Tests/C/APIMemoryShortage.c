/* The C-style API in a C program that is short of memory: every call that
   allocates returns, with its success value or its failure value (null,
   false), and a failure leaves its arguments as they were. An exception that
   crossed the C boundary would end the program (std::terminate, SIGABRT).

   Each call runs in a forked child under an RLIMIT_AS a given amount above
   what the child has mapped. With no room at all every call must fail, so
   each one shows its failure path; with more room it may succeed.

   Usage: APIMemoryShortage <png-image> <scratch-folder> */
#define _POSIX_C_SOURCE 200809L

#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* The 8-bit RGBA texture the operations work on: 512 x 256 (2:1, so that it
   is also an equirectangular panorama), 512 KiB of ramps and noise. */
enum
{
    SourceWidth = 512,
    SourceHeight = 256
};

/* The bytes of the test's files, made before any limit. */
typedef struct Fixture
{
    const char* png;          /* an image to load */
    char kel[512];            /* a version-3 container to load */
    unsigned char* kelBytes;  /* the same container in memory */
    size_t kelLength;
    char saved[512];          /* paths the saving calls write over */
    char savedImage[512];
    char savedLegacy[512];
} Fixture;

static const unsigned char OldFileBytes[] = "an older file that a failed save must keep";

/* How a call in a child ended: its exit code. */
enum Outcome
{
    Succeeded = 0,
    FailedCleanly = 1,
    ChangedOnFailure = 2, /* failure with the texture or an old file altered */
    ChangedOnSuccess = 3, /* a call that only reads its texture changed it */
    NoLimit = 4,          /* the address-space limit could not be set */
    NoSource = 5          /* the source texture could not be made */
};

/* ------------------------------------------------------------------------
   What the process has mapped, what RLIMIT_AS counts */

static unsigned long long MappedBytes(void)
{
    FILE* file = fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (file == NULL)
        return 0;
    if (fscanf(file, "%llu", &pages) != 1)
        pages = 0;
    fclose(file);
    return pages * (unsigned long long)sysconf(_SC_PAGESIZE);
}

/* ------------------------------------------------------------------------
   The source texture and a snapshot to compare it with */

static TextureHandle MakeSource(void)
{
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    params.width = SourceWidth;
    params.height = SourceHeight;
    TextureHeaderHandle header = CreateTextureHeader(&params);
    if (header == NULL)
        return NULL;
    const size_t size = (size_t)SourceWidth * SourceHeight * 4;
    unsigned char* texels = malloc(size);
    TextureHandle texture = NULL;
    if (texels != NULL)
    {
        unsigned state = 12345;
        for (size_t i = 0; i < size; ++i)
        {
            state = state * 1664525u + 1013904223u;
            texels[i] = (unsigned char)((i / 4) % SourceWidth / 2 + (i % 4) * 40 + (state >> 29));
        }
        texture = CreateTexture(header, texels, size);
        free(texels);
    }
    DestroyTextureHeader(header);
    return texture;
}

/* The header fields and data of a texture. */
typedef struct Snapshot
{
    uint64_t pixelFormat;
    uint32_t fields[9];
    unsigned char* data;
    uint32_t dataSize;
} Snapshot;

static void ReadFields(TextureHandle texture, uint64_t* pixelFormat, uint32_t fields[9])
{
    TextureHeaderHandle h = GetTextureHeader(texture);
    *pixelFormat = GetTexturePixelFormat(h);
    fields[0] = GetTextureWidth(h, 0);
    fields[1] = GetTextureHeight(h, 0);
    fields[2] = GetTextureDepth(h, 0);
    fields[3] = GetTextureNumMipMapLevels(h);
    fields[4] = GetTextureNumArrayMembers(h);
    fields[5] = GetTextureNumFaces(h);
    fields[6] = GetTextureChannelType(h);
    fields[7] = GetColourSpace(h);
    fields[8] = GetTextureMetaDataSize(h);
}

static int TakeSnapshot(TextureHandle texture, Snapshot* snapshot)
{
    ReadFields(texture, &snapshot->pixelFormat, snapshot->fields);
    snapshot->dataSize = GetTextureDataSize(GetTextureHeader(texture), -1, true, true);
    snapshot->data = malloc(snapshot->dataSize);
    const uint8_t* data = GetTextureDataPtr(texture, 0, 0, 0, 0);
    if (snapshot->data == NULL || data == NULL)
        return 0;
    memcpy(snapshot->data, data, snapshot->dataSize);
    return 1;
}

static int Unchanged(TextureHandle texture, const Snapshot* snapshot)
{
    uint64_t pixelFormat = 0;
    uint32_t fields[9];
    ReadFields(texture, &pixelFormat, fields);
    if (pixelFormat != snapshot->pixelFormat || memcmp(fields, snapshot->fields, sizeof(fields)) != 0)
        return 0;
    const uint8_t* data = GetTextureDataPtr(texture, 0, 0, 0, 0);
    return data != NULL && GetTextureDataSize(GetTextureHeader(texture), -1, true, true) == snapshot->dataSize &&
           memcmp(data, snapshot->data, snapshot->dataSize) == 0;
}

/* ------------------------------------------------------------------------
   Files */

static int WriteFile(const char* path, const void* bytes, size_t length)
{
    FILE* file = fopen(path, "wb");
    if (file == NULL)
        return 0;
    const int written = fwrite(bytes, 1, length, file) == length;
    return fclose(file) == 0 && written;
}

static unsigned char* ReadFile(const char* path, size_t* length)
{
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    unsigned char* bytes = NULL;
    if (fseek(file, 0, SEEK_END) == 0)
    {
        const long end = ftell(file);
        if (end > 0 && fseek(file, 0, SEEK_SET) == 0 && (bytes = malloc((size_t)end)) != NULL &&
            fread(bytes, 1, (size_t)end, file) != (size_t)end)
        {
            free(bytes);
            bytes = NULL;
        }
        *length = end > 0 ? (size_t)end : 0;
    }
    fclose(file);
    return bytes;
}

/* True when the file at `path` still holds OldFileBytes. Read with the
   descriptor calls, which need no memory of the process. */
static int KeepsOldFile(const char* path)
{
    FILE* file = fopen(path, "rb");
    unsigned char bytes[sizeof(OldFileBytes) + 1];
    size_t got = 0;
    if (file == NULL)
        return 0;
    setvbuf(file, NULL, _IONBF, 0);
    got = fread(bytes, 1, sizeof(bytes), file);
    fclose(file);
    return got == sizeof(OldFileBytes) && memcmp(bytes, OldFileBytes, sizeof(OldFileBytes)) == 0;
}

/* ------------------------------------------------------------------------
   The calls. Each returns 1 for its success value and 0 for its failure
   value; a handle it creates is destroyed. */

typedef int (*Call)(TextureHandle texture, const Fixture* fixture);

static int KeepHandle(TextureHandle made)
{
    if (made == NULL)
        return 0;
    DestroyTexture(made);
    return 1;
}

static int CallCopyTexture(TextureHandle t, const Fixture* f)
{
    (void)f;
    return KeepHandle(CopyTexture(t));
}

static int CallCreateTexture(TextureHandle t, const Fixture* f)
{
    (void)f;
    TextureHeaderHandle h = GetTextureHeader(t);
    return KeepHandle(CreateTexture(h, GetTextureDataPtr(t, 0, 0, 0, 0), GetTextureDataSize(h, -1, true, true)));
}

static int CallCreateTextureZeroed(TextureHandle t, const Fixture* f)
{
    (void)f;
    return KeepHandle(CreateTexture(GetTextureHeader(t), NULL, 0));
}

static int CallLoadPNG(TextureHandle t, const Fixture* f)
{
    (void)t;
    return KeepHandle(CreateTextureFromFile(f->png));
}

static int CallLoadKEL(TextureHandle t, const Fixture* f)
{
    (void)t;
    return KeepHandle(CreateTextureFromFile(f->kel));
}

static int CallFromData(TextureHandle t, const Fixture* f)
{
    (void)t;
    return KeepHandle(CreateTextureFromData(f->kelBytes, f->kelLength));
}

static int CallResize(TextureHandle t, const Fixture* f)
{
    (void)f;
    return Resize(t, 2 * SourceWidth, 2 * SourceHeight, 1, VorluneResizeMode_Cubic);
}

static int CallResizeCanvas(TextureHandle t, const Fixture* f)
{
    (void)f;
    return ResizeCanvas(t, 2 * SourceWidth, 2 * SourceHeight, 1, 7, 9, 0);
}

static int CallGenerateMIPMaps(TextureHandle t, const Fixture* f)
{
    (void)f;
    return GenerateMIPMaps(t, VorluneResizeMode_Linear, 0xFFFFFFFFu);
}

static int CallRotate(TextureHandle t, const Fixture* f)
{
    (void)f;
    return Rotate(t, VorluneAxis_Z, true);
}

static int CallBorder(TextureHandle t, const Fixture* f)
{
    (void)f;
    return Border(t, 64, 64, 0);
}

static int CallGenerateNormalMap(TextureHandle t, const Fixture* f)
{
    (void)f;
    return GenerateNormalMap(t, 2.0f, "xyzh");
}

static int CallEquiRectToCubeMap(TextureHandle t, const Fixture* f)
{
    (void)f;
    return EquiRectToCubeMap(t, VorluneResizeMode_Linear);
}

/* On the calling thread alone, so that no pool thread starts in the child. */
static int TranscodeTo(TextureHandle t, uint64_t pixelFormat, uint32_t channelType)
{
    PackedTranscoderOptions options;
    memset(&options, 0, sizeof(options));
    options.sizeOfStruct = VORLUNE_TRANSCODER_OPTIONS_SIZE_V2;
    options.pixelFormat = pixelFormat;
    for (int c = 0; c < 4; ++c)
        options.channelType[c] = channelType;
    options.colourspace = sRGB;
    options.maxRange = 1.0f;
    options.maxThreads = 1;
    return Transcode(t, &options);
}

static int CallTranscodeToFloat(TextureHandle t, const Fixture* f)
{
    (void)f;
    /* r32g32b32a32 */
    return TranscodeTo(t, 0x2020202061626772ull, SignedFloat);
}

static int CallTranscodeToBC1(TextureHandle t, const Fixture* f)
{
    (void)f;
    return TranscodeTo(t, BC1, UnsignedByteNorm);
}

static int CallSaveToFile(TextureHandle t, const Fixture* f)
{
    return SaveToFile(t, f->saved);
}

static int CallSaveSurfaceToImageFile(TextureHandle t, const Fixture* f)
{
    return SaveSurfaceToImageFile(t, f->savedImage, 0, 0, 0, 0);
}

static int CallSaveToLegacyFile(TextureHandle t, const Fixture* f)
{
    return SaveToLegacyFile(t, f->savedLegacy, VorluneLegacyApi_OGL);
}

/* A meta-data block of 4 MiB: false, with no block added, when it does not fit. */
static int CallAddMetaData(TextureHandle t, const Fixture* f)
{
    (void)f;
    static uint8_t payload[4u << 20];
    MetaDataBlockRecord block = {0x31323334u, 7, sizeof(payload), payload};
    const int added = AddMetaData(GetTextureHeader(t), &block);
    /* Failure must not leave a block behind, not even an empty one. */
    if (!added && TextureHasMetaData(GetTextureHeader(t), block.devFOURCC, block.key))
        _exit(ChangedOnFailure);
    return added;
}

/* An atlas of 4 MiB: the entry has no result, so success shows as the block. */
static int CallSetTextureAtlas(TextureHandle t, const Fixture* f)
{
    (void)f;
    static float atlas[1u << 20];
    SetTextureAtlas(GetTextureHeader(t), atlas, 1u << 20);
    uint32_t count = 0;
    return GetTextureAtlasData(GetTextureHeader(t), &count) != NULL;
}

typedef struct Case
{
    const char* name;
    Call call;
    int changesTexture;
} Case;

static const Case Cases[] = {
    {"CopyTexture", CallCopyTexture, 0},
    {"CreateTexture with data", CallCreateTexture, 0},
    {"CreateTexture without data", CallCreateTextureZeroed, 0},
    {"CreateTextureFromFile of a PNG", CallLoadPNG, 0},
    {"CreateTextureFromFile of a .kel", CallLoadKEL, 0},
    {"CreateTextureFromData", CallFromData, 0},
    {"Resize", CallResize, 1},
    {"ResizeCanvas", CallResizeCanvas, 1},
    {"GenerateMIPMaps", CallGenerateMIPMaps, 1},
    {"Rotate", CallRotate, 1},
    {"Border", CallBorder, 1},
    {"GenerateNormalMap", CallGenerateNormalMap, 1},
    {"EquiRectToCubeMap", CallEquiRectToCubeMap, 1},
    {"Transcode to float", CallTranscodeToFloat, 1},
    {"Transcode to BC1", CallTranscodeToBC1, 1},
    {"SaveToFile", CallSaveToFile, 0},
    {"SaveSurfaceToImageFile", CallSaveSurfaceToImageFile, 0},
    {"SaveToLegacyFile", CallSaveToLegacyFile, 0},
    {"AddMetaData", CallAddMetaData, 1},
    {"SetTextureAtlas", CallSetTextureAtlas, 1},
};

/* Room left above what the child has mapped, in KiB. */
static const unsigned RoomsKiB[] = {0, 256, 1024, 3072, 6144, 12288, 24576, 65536};

/* ------------------------------------------------------------------------
   One call in a child */

static int RunChild(const Case* c, const Fixture* f, unsigned roomKiB)
{
    TextureHandle texture = MakeSource();
    Snapshot snapshot;
    if (texture == NULL || !TakeSnapshot(texture, &snapshot))
        return NoSource;
    const char* files[] = {f->saved, f->savedImage, f->savedLegacy};
    for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); ++i)
        if (!WriteFile(files[i], OldFileBytes, sizeof(OldFileBytes)))
            return NoSource;

    const unsigned long long used = MappedBytes();
    const struct rlimit limit = {(rlim_t)(used + (unsigned long long)roomKiB * 1024),
                                 (rlim_t)(used + (unsigned long long)roomKiB * 1024)};
    if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        return NoLimit;
    const int succeeded = c->call(texture, f);
    if (succeeded)
        return c->changesTexture || Unchanged(texture, &snapshot) ? Succeeded : ChangedOnSuccess;
    if (!Unchanged(texture, &snapshot))
        return ChangedOnFailure;
    for (size_t i = 0; i < sizeof(files) / sizeof(files[0]); ++i)
        if (!KeepsOldFile(files[i]))
            return ChangedOnFailure;
    return FailedCleanly;
}

static int MakeFixture(const char* png, const char* scratch, Fixture* f)
{
    memset(f, 0, sizeof(*f));
    f->png = png;
    snprintf(f->kel, sizeof(f->kel), "%s/source.kel", scratch);
    snprintf(f->saved, sizeof(f->saved), "%s/saved.kel", scratch);
    snprintf(f->savedImage, sizeof(f->savedImage), "%s/saved.bmp", scratch);
    snprintf(f->savedLegacy, sizeof(f->savedLegacy), "%s/legacy.kel", scratch);
    /* Made from the source texture: a child takes back the buffer this one
       leaves for reuse when it makes its own source, so no buffer of the
       library's is left idle to satisfy a call without room. */
    TextureHandle texture = MakeSource();
    if (texture == NULL)
        return 0;
    const int saved = SaveToFile(texture, f->kel);
    DestroyTexture(texture);
    if (!saved)
        return 0;
    f->kelBytes = ReadFile(f->kel, &f->kelLength);
    return f->kelBytes != NULL;
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: %s <png-image> <scratch-folder>\n", argv[0]);
        return 2;
    }
    mkdir(argv[2], 0777);
    Fixture fixture;
    if (!MakeFixture(argv[1], argv[2], &fixture))
    {
        fprintf(stderr, "cannot make the fixtures from %s in %s\n", argv[1], argv[2]);
        return 2;
    }

    int faults = 0;
    for (size_t c = 0; c < sizeof(Cases) / sizeof(Cases[0]); ++c)
        for (size_t r = 0; r < sizeof(RoomsKiB) / sizeof(RoomsKiB[0]); ++r)
        {
            const Case* call = &Cases[c];
            fflush(NULL);
            const pid_t child = fork();
            if (child < 0)
            {
                perror("fork");
                return 2;
            }
            if (child == 0)
                _exit(RunChild(call, &fixture, RoomsKiB[r]));
            int status = 0;
            if (waitpid(child, &status, 0) != child)
            {
                perror("waitpid");
                return 2;
            }
            const char* fault = NULL;
            if (WIFSIGNALED(status))
                fault = "ended by a signal (an exception crossed the API?)";
            else if (!WIFEXITED(status))
                fault = "did not end normally";
            else if (WEXITSTATUS(status) == ChangedOnFailure)
                fault = "failed and changed its texture or an old file";
            else if (WEXITSTATUS(status) == ChangedOnSuccess)
                fault = "changed a texture it only reads";
            else if (WEXITSTATUS(status) == NoLimit || WEXITSTATUS(status) == NoSource)
                fault = "could not be set up";
            else if (WEXITSTATUS(status) != Succeeded && WEXITSTATUS(status) != FailedCleanly)
                fault = "ended with an unknown code";
            else if (RoomsKiB[r] == 0 && WEXITSTATUS(status) != FailedCleanly)
                fault = "succeeded without any room";
            if (fault != NULL)
            {
                ++faults;
                printf("FAIL %s with %u KiB left: %s (status 0x%x)\n", call->name, RoomsKiB[r], fault,
                       (unsigned)status);
            }
            else
                printf("ok   %s with %u KiB left: %s\n", call->name, RoomsKiB[r],
                       WEXITSTATUS(status) == Succeeded ? "succeeded" : "failed cleanly");
        }
    free(fixture.kelBytes);
    return faults == 0 ? 0 : 1;
}
