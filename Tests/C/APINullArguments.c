/* Every entry of the C-style API given null for each of its handles and
   pointers, from a C program: a null handle or pointer gives the entry's
   failure value (null, 0, false), outputs that were given are set as the
   header documents, and nothing is dereferenced. Headers that describe no
   data (a dimension or count of 0) make no texture either.

   Each case runs in a forked child, so that a crash shows as that case
   failing rather than ending the test. Outputs are filled with a marker
   before each call, so that an output the entry should have set, but left
   alone, shows.

   Usage: APINullArguments <scratch-folder> */
#define _POSIX_C_SOURCE 200809L

#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* How a child ended: 0 when every check held. A crash ends it by a signal,
   or under the sanitizers with their exit code, which is neither of these. */
enum
{
    /* main counts a case as passed only when its child exits normally with this code; any other
       exit status or a signal is reported as a failure. */
    AllHeld = 0,
    /* Kept apart from 2, the code the fixture and main use when they cannot set up, so that main
       can tell a failed check from an aborted setup. */
    CheckFailed = 3
};

/* Output words the entries must overwrite or leave, and a byte to fill
   buffers with. */
#define MARK 0xA5A5A5A5u
/* memset stores this byte in every element of a buffer, and AllBytesAre compares each byte, read
   as unsigned char, with an int, so 0xA5 compares as 165 and is never equal to 0. */
#define MARK_BYTE 0xA5

/* The folder of the paths the saving cases give: nothing may appear there. */
static const char* scratch = NULL;

/* Number of EXPECT checks that failed in this process. The parent never runs a check, so each
   forked child starts from the parent's 0 and its count decides its exit code at the end of main's
   child branch. */
static int failures = 0;

/* Reports the failing line and the condition's text, then counts and carries on, so every check of
   a case runs and is printed. The do-while wrapper lets it stand as the single statement of the
   unbraced for loops. */
#define EXPECT(condition)                                                                                          \
    do                                                                                                             \
    {                                                                                                              \
        if (!(condition))                                                                                          \
        {                                                                                                          \
            fprintf(stderr, "    line %d: expected %s\n", __LINE__, #condition);                                  \
            ++failures;                                                                                            \
        }                                                                                                          \
    } while (0)

/* ------------------------------------------------------------------------
   Fixtures */

/* A 4 x 4 RGBA8 header, one of whose fields the caller may change. */
static TextureHeaderHandle MakeHeader(void)
{
    /* Fields other than the width and height keep the values SetDefaultTextureHeaderParams gives
       them. */
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    params.width = 4;
    params.height = 4;
    /* The handle is returned as CreateTextureHeader gives it; callers pass it straight to the
       entry under test. */
    return CreateTextureHeader(&params);
}

/* A 4 x 4 RGBA8 texture of distinct bytes. */
static TextureHandle MakeTexture(void)
{
    /* 64 bytes are 4 x 4 texels of 4 bytes each, the size KeepsItsBytes later requires. */
    uint8_t bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = (uint8_t)(3 * i + 1);
    TextureHeaderHandle header = MakeHeader();
    TextureHandle texture = CreateTexture(header, bytes, sizeof(bytes));
    /* After this the function keeps only the texture; KeepsItsBytes and RunSetterRefusesZero reach
       its header through GetTextureHeader. */
    DestroyTextureHeader(header);
    if (texture == NULL)
    {
        fprintf(stderr, "    cannot make the fixture texture\n");
        /* _exit(2) ends only the child. Status 2 is neither AllHeld nor CheckFailed, so main
           reports it through its last branch with the raw status. */
        _exit(2);
    }
    return texture;
}

/* True when the texture still holds the bytes MakeTexture gave it. */
static int KeepsItsBytes(TextureHandle texture)
{
    /* A null pointer fails the check at once, before any byte is read. */
    const uint8_t* data = GetTextureDataPtr(texture, 0, 0, 0, 0);
    /* The size must also be 64, so a header that now describes another shape fails even when its
       first 64 bytes still match the fixture. */
    if (data == NULL || GetTextureDataSize(GetTextureHeader(texture), -1, true, true) != 64)
        return 0;
    for (int i = 0; i < 64; ++i)
        if (data[i] != (uint8_t)(3 * i + 1))
            return 0;
    return 1;
}

/* Allocator callback for GetMetaDataBlock: it takes a uint32_t size and returns a block from
   malloc. */
static void* AllocateBlock(uint32_t size)
{
    return malloc(size);
}

/* A path in the scratch folder that no case may create, removed first in
   case an earlier failing run left it. */
static const char* ScratchPath(const char* name)
{
    /* Static, so each call overwrites the path of the previous one; each saving case calls it once
       and uses the result before any other call. */
    static char path[1024];
    /* snprintf cuts a longer path to 1023 characters plus the terminator instead of writing past
       the buffer. */
    snprintf(path, sizeof(path), "%s/%s", scratch, name);
    /* The unlink result is ignored: when no file is there yet, it fails and nothing changes. */
    unlink(path);
    return path;
}

static int Exists(const char* path)
{
    /* stat succeeds for any existing entry, file or folder, so anything created at the path counts
       as existing. */
    struct stat status;
    return stat(path, &status) == 0;
}

static int AllBytesAre(const void* bytes, size_t count, int value)
{
    /* With a count of 0 the loop does not run and the answer is true. */
    for (size_t i = 0; i < count; ++i)
        if (((const unsigned char*)bytes)[i] != value)
            return 0;
    return 1;
}

/* The six dimensions and counts of a header. */
enum
{
    /* These indices select the same field in ParamsField, ReadFields and FieldSetters, so all
       three must list the fields in this order. */
    FieldWidth,
    FieldHeight,
    FieldDepth,
    FieldMIPLevels,
    FieldArrayMembers,
    FieldFaces,
    /* NumberOfFields is 6 and sizes each per-field array. */
    NumberOfFields
};

static uint32_t* ParamsField(TextureHeaderParams* params, int field)
{
    /* field is not checked: it must lie in 0 to 5, which every WITH_ZERO entry of the table keeps. */
    uint32_t* const fields[NumberOfFields] = {&params->width,      &params->height,          &params->depth,
                                              &params->numMipMaps, &params->numArrayMembers, &params->numFaces};
    return fields[field];
}

/* The header's value of each field, as its getters give them. */
static void ReadFields(TextureHeaderHandle header, uint32_t values[NumberOfFields])
{
    /* The 0 asks for the dimension of level 0, so later levels play no part in the comparison. */
    values[FieldWidth] = GetTextureWidth(header, 0);
    values[FieldHeight] = GetTextureHeight(header, 0);
    values[FieldDepth] = GetTextureDepth(header, 0);
    values[FieldMIPLevels] = GetTextureNumMipMapLevels(header);
    values[FieldArrayMembers] = GetTextureNumArrayMembers(header);
    values[FieldFaces] = GetTextureNumFaces(header);
}

typedef void (*FieldSetter)(TextureHeaderHandle, uint32_t);
/* Index i holds the setter of field i in the enum above; RunSetterRefusesZero calls
   FieldSetters[c->field] with 0 and then with 1. */
static const FieldSetter FieldSetters[NumberOfFields] = {SetTextureWidth,           SetTextureHeight,
                                                         SetTextureDepth,           SetTextureNumMIPLevels,
                                                         SetTextureNumArrayMembers, SetTextureNumFaces};

/* ------------------------------------------------------------------------
   Entries of a null header that answer with a number or a flag. The table
   below names the entry; these run it with a null header. */

typedef uint32_t (*HeaderNumber)(TextureHeaderHandle);
/* Each of these signatures matches a family of entries, so one run function and one Case field can
   serve every entry of that family. */
typedef uint32_t (*LevelNumber)(TextureHeaderHandle, uint32_t);
typedef uint32_t (*SelectionNumber)(TextureHeaderHandle, int32_t, bool, bool);
typedef bool (*HeaderFlag)(TextureHeaderHandle);
typedef bool (*FormatSetter)(TextureHeaderHandle, uint32_t);
typedef bool (*TextureFlag)(TextureHandle);

typedef struct Case Case;
/* A table entry. Designated initializers in the CASE macros set only the name, the run function
   and what that run reads; every other member is zero or null, and field reads as FieldWidth where
   unused. */
struct Case
{
    const char* name;
    void (*run)(const Case* c);
    /* The entry a shared run function calls, when it calls one. */
    HeaderNumber headerNumber;
    LevelNumber levelNumber;
    SelectionNumber selectionNumber;
    HeaderFlag headerFlag;
    FormatSetter formatSetter;
    TextureFlag textureFlag;
    /* The dimension or count a shared run function works on. */
    int field;
};

static void NullHeaderNumber(const Case* c)
{
    /* Every entry of this family must answer 0 for a null header. */
    EXPECT(c->headerNumber(NULL) == 0);
}

static void NullHeaderLevelNumber(const Case* c)
{
    EXPECT(c->levelNumber(NULL, 0) == 0);
}

static void NullHeaderSelectionNumber(const Case* c)
{
    /* Two choices of the selection arguments, so neither the all-selected path nor the
       single-level path may touch the null header. */
    EXPECT(c->selectionNumber(NULL, -1, true, true) == 0);
    EXPECT(c->selectionNumber(NULL, 0, false, false) == 0);
}

static void NullHeaderFlag(const Case* c)
{
    EXPECT(!c->headerFlag(NULL));
}

/* A known format (the RGBA8 one of each API) set on a null header. */
static void NullHeaderFormatSetter(const Case* c)
{
    /* The && stops at the first call that returns true, so the later formats are not tried once
       one has wrongly succeeded; EXPECT still fails. */
    EXPECT(!c->formatSetter(NULL, 28) && !c->formatSetter(NULL, 37) && !c->formatSetter(NULL, 21));
}

/* An operation on a null texture. */
static void NullTextureOperation(const Case* c)
{
    /* textureFlag is one of the Do wrappers below, given NULL, so the texture handle is the only
       null argument the entry sees. */
    EXPECT(!c->textureFlag(NULL));
}

/* The operations of the table, with arguments that work on a real texture. */
static bool DoPreMultiplyAlpha(TextureHandle t) { return PreMultiplyAlpha(t); }
/* Doubles the 4 x 4 fixture in width and height, with a depth of 1. */
static bool DoResize(TextureHandle t) { return Resize(t, 8, 8, 1, VorluneResizeMode_Linear); }
static bool DoResizeCanvas(TextureHandle t) { return ResizeCanvas(t, 8, 8, 1, 1, 1, 0); }
static bool DoGenerateMIPMaps(TextureHandle t) { return GenerateMIPMaps(t, VorluneResizeMode_Linear, 0xFFFFFFFFu); }
static bool DoFlip(TextureHandle t) { return Flip(t, VorluneAxis_X); }
static bool DoRotate(TextureHandle t) { return Rotate(t, VorluneAxis_Z, true); }
static bool DoBorder(TextureHandle t) { return Border(t, 1, 1, 0); }
static bool DoBleed(TextureHandle t) { return Bleed(t); }
static bool DoColourMIPMaps(TextureHandle t) { return ColourMIPMaps(t); }
static bool DoEquiRectToCubeMap(TextureHandle t) { return EquiRectToCubeMap(t, VorluneResizeMode_Linear); }
static bool DoDiffuseIrradiance(TextureHandle t) { return GenerateDiffuseIrradianceCubeMap(t, 4, 2); }
static bool DoPreFilteredSpecular(TextureHandle t) { return GeneratePreFilteredSpecularCubeMap(t, 4, 2, 0, false); }
static bool DoGenerateNormalMap(TextureHandle t) { return GenerateNormalMap(t, 1.0f, "xyzh"); }

static bool DoSetChannels(TextureHandle t)
{
    /* One channel with one value, so the count 1 matches the length of both lists. */
    const int32_t channels[1] = {Alpha};
    const uint32_t values[1] = {7};
    return SetChannels(t, 1, channels, values);
}

static bool DoSetChannelsFloat(TextureHandle t)
{
    const int32_t channels[1] = {Alpha};
    const float values[1] = {7.0f};
    return SetChannelsFloat(t, 1, channels, values);
}

static bool DoTranscode(TextureHandle t)
{
    PackedTranscoderOptions options;
    /* Zeroing first gives every option this function does not set a defined value of 0. */
    memset(&options, 0, sizeof(options));
    options.sizeOfStruct = VORLUNE_TRANSCODER_OPTIONS_SIZE_V2;
    options.pixelFormat = BC1;
    options.maxRange = 1.0f;
    options.maxThreads = 1;
    return Transcode(t, &options);
}

/* ------------------------------------------------------------------------
   Header creation and lifetime */

static void RunSetDefaultTextureHeaderParams(const Case* c)
{
    (void)c;
    /* Nothing comes back: the case passes when the call returns without ending the child. */
    SetDefaultTextureHeaderParams(NULL);
}

static void RunCreateTextureHeader(const Case* c)
{
    (void)c;
    EXPECT(CreateTextureHeader(NULL) == NULL);
}

static void RunCopyTextureHeader(const Case* c)
{
    (void)c;
    EXPECT(CopyTextureHeader(NULL) == NULL);
}

static void RunDestroyTextureHeader(const Case* c)
{
    (void)c;
    DestroyTextureHeader(NULL);
}

/* ------------------------------------------------------------------------
   Header getters with outputs */

static void RunGetTextureOrientationNullHeader(const Case* c)
{
    (void)c;
    /* Every field starts as MARK, so any field the entry leaves unwritten fails the check for all
       zeros. */
    TextureOrientationRecord record = {MARK, MARK, MARK};
    GetTextureOrientation(NULL, &record);
    EXPECT(record.x == 0 && record.y == 0 && record.z == 0);
}

static void RunGetTextureOrientationNullRecord(const Case* c)
{
    (void)c;
    /* Only a crash can fail this case; the header is valid so that the record is the only null
       argument. */
    GetTextureOrientation(MakeHeader(), NULL);
}

/* Shared by the OpenGL and OpenGL ES getters, which take the same arguments; each must return
   false and zero all three fields. */
static void CheckOpenGLNullHeader(bool (*entry)(TextureHeaderHandle, OpenGLFormatRecord*))
{
    OpenGLFormatRecord record = {MARK, MARK, MARK};
    EXPECT(!entry(NULL, &record));
    EXPECT(record.internalFormat == 0 && record.format == 0 && record.type == 0);
}

static void RunGetTextureOpenGLFormatNullHeader(const Case* c)
{
    (void)c;
    CheckOpenGLNullHeader(GetTextureOpenGLFormat);
}

static void RunGetTextureOpenGLESFormatNullHeader(const Case* c)
{
    (void)c;
    CheckOpenGLNullHeader(GetTextureOpenGLESFormat);
}

static void RunGetTextureOpenGLFormatNullRecord(const Case* c)
{
    (void)c;
    /* The header is valid, so false here comes from the null record alone. */
    EXPECT(!GetTextureOpenGLFormat(MakeHeader(), NULL));
}

static void RunGetTextureOpenGLESFormatNullRecord(const Case* c)
{
    (void)c;
    EXPECT(!GetTextureOpenGLESFormat(MakeHeader(), NULL));
}

/* The three-output entries: with one output left null, the other two are
   still written. ASTC 5x4 has the footprint 5, 4, 1; the border is set to 3,
   5, 7 first. */
typedef void (*TripleEntry)(TextureHeaderHandle, uint32_t*, uint32_t*, uint32_t*);

/* Runs the entry three times, leaving out x, then y, then z. The left-out slot was never passed,
   so it must keep MARK, and the other two must hold their expected values. */
static void CheckTripleWithOneNull(TripleEntry entry, TextureHeaderHandle header, const uint32_t expected[3])
{
    for (int skipped = 0; skipped < 3; ++skipped)
    {
        uint32_t out[3] = {MARK, MARK, MARK};
        /* For skipped = 1 and ASTC 5x4, x and z are passed and y is null, so out must end as {5,
           MARK, 1}. */
        entry(header, skipped == 0 ? NULL : &out[0], skipped == 1 ? NULL : &out[1], skipped == 2 ? NULL : &out[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT(out[i] == (i == skipped ? MARK : expected[i]));
    }
    /* Last, all three outputs null at once: this call can fail only by crashing. */
    entry(header, NULL, NULL, NULL);
}

static void RunGetTextureFormatMinDimsNullHeader(const Case* c)
{
    (void)c;
    uint32_t x = MARK, y = MARK, z = MARK;
    GetTextureFormatMinDims(NULL, &x, &y, &z);
    /* A null header must zero every output it is given, not merely leave them. */
    EXPECT(x == 0 && y == 0 && z == 0);
}

static void RunGetTextureFormatMinDimsNullOutputs(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    /* With the format set, the expected values follow from the ASTC 5x4 block rather than from the
       4 x 4 size. */
    SetTexturePixelFormat(header, ASTC_5x4);
    const uint32_t expected[3] = {5, 4, 1};
    CheckTripleWithOneNull(GetTextureFormatMinDims, header, expected);
}

/* Adapter that ignores the header, so that GetPixelFormatMinimumDimensions fits TripleEntry and
   can share the one-null loop. */
static void GetASTC5x4MinimumDimensions(TextureHeaderHandle header, uint32_t* x, uint32_t* y, uint32_t* z)
{
    (void)header;
    GetPixelFormatMinimumDimensions(ASTC_5x4, x, y, z);
}

static void RunGetPixelFormatMinimumDimensionsNullOutputs(const Case* c)
{
    (void)c;
    const uint32_t expected[3] = {5, 4, 1};
    /* The NULL header reaches only the adapter, which discards it. */
    CheckTripleWithOneNull(GetASTC5x4MinimumDimensions, NULL, expected);
}

static void RunGetTextureBorderNullHeader(const Case* c)
{
    (void)c;
    uint32_t x = MARK, y = MARK, z = MARK;
    GetTextureBorder(NULL, &x, &y, &z);
    EXPECT(x == 0 && y == 0 && z == 0);
}

static void RunGetTextureBorderNullOutputs(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    /* Three different values, so an output written to the wrong pointer shows as a mismatch. */
    SetTextureBorder(header, 3, 5, 7);
    const uint32_t expected[3] = {3, 5, 7};
    CheckTripleWithOneNull(GetTextureBorder, header, expected);
}

static void RunGetTextureBumpMapScale(const Case* c)
{
    (void)c;
    /* A null header must answer with a scale of exactly 0.0f. */
    EXPECT(GetTextureBumpMapScale(NULL) == 0.0f);
}

static void RunGetTexturePixelFormat(const Case* c)
{
    (void)c;
    EXPECT(GetTexturePixelFormat(NULL) == 0);
}

static void RunGetTextureBumpMapOrderNullHeader(const Case* c)
{
    (void)c;
    /* Five bytes hold "xyzh" and a terminator; a null header must clear all five, so the test
       fails if any one stays MARK_BYTE. */
    char order[5];
    memset(order, MARK_BYTE, sizeof(order));
    GetTextureBumpMapOrder(NULL, order);
    EXPECT(AllBytesAre(order, sizeof(order), 0));
}

static void RunGetTextureBumpMapOrderNullBuffer(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    /* A real bump order is set first, so the getter has characters it could copy into the null
       buffer. */
    SetTextureBumpMap(header, 2.0f, "xyzh");
    GetTextureBumpMapOrder(header, NULL);
}

static void RunGetTextureCubeMapOrderNullHeader(const Case* c)
{
    (void)c;
    /* Seven bytes hold a six-character order such as "XxYyZz" and its terminator. */
    char order[7];
    memset(order, MARK_BYTE, sizeof(order));
    GetTextureCubeMapOrder(NULL, order);
    EXPECT(AllBytesAre(order, sizeof(order), 0));
}

static void RunGetTextureCubeMapOrderNullBuffer(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    /* The order is set on a header of 6 faces. */
    SetTextureNumFaces(header, 6);
    SetTextureCubeMapOrder(header, "XxYyZz");
    GetTextureCubeMapOrder(header, NULL);
}

static void RunGetTextureAtlasDataNullHeader(const Case* c)
{
    (void)c;
    /* count starts as MARK, so a null header must both return null and set the count to 0. */
    uint32_t count = MARK;
    EXPECT(GetTextureAtlasData(NULL, &count) == NULL);
    EXPECT(count == 0);
}

static void RunGetTextureAtlasDataNullCount(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    const float atlas[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    /* Four floats go in, and 463 checks that the count read back is 4. */
    SetTextureAtlas(header, atlas, 4);
    /* The atlas exists, as 463 shows, yet a null count must still give null. */
    EXPECT(GetTextureAtlasData(header, NULL) == NULL);
    /* With a count the same call finds the atlas. */
    uint32_t count = 0;
    EXPECT(GetTextureAtlasData(header, &count) != NULL && count == 4);
}

static void RunTextureHasMetaData(const Case* c)
{
    (void)c;
    EXPECT(!TextureHasMetaData(NULL, VorluneFourCC, BumpData));
}

/* ------------------------------------------------------------------------
   Pixel-format ids */

static void RunCreatePixelFormatIDNullNames(const Case* c)
{
    (void)c;
    /* count runs through 0, 1, 2, 3 and 4, so the names list is null in five calls, the count-0
       call included. */
    const uint8_t widths[4] = {8, 8, 8, 8};
    for (uint32_t count = 0; count <= 4; ++count)
        EXPECT(CreatePixelFormatID(count, NULL, widths) == 0);
}

static void RunCreatePixelFormatIDNullWidths(const Case* c)
{
    (void)c;
    const uint32_t names[4] = {Red, Green, Blue, Alpha};
    /* The same five counts, this time with the widths list null. */
    for (uint32_t count = 0; count <= 4; ++count)
        EXPECT(CreatePixelFormatID(count, names, NULL) == 0);
    /* Both given: the id of r8g8b8a8. */
    const uint8_t widths[4] = {8, 8, 8, 8};
    /* With both lists given the id must be non-zero and exactly this value. */
    EXPECT(CreatePixelFormatID(4, names, widths) == 0x0808080861626772ull);
}

/* ------------------------------------------------------------------------
   Header setters */

static void RunSettersOnNullHeader(const Case* c)
{
    (void)c;
    /* A valid orientation, so the null header is the only unusual argument. */
    const TextureOrientationRecord orientation = {VorluneOrientation_Left, VorluneOrientation_Up,
                                                  VorluneOrientation_Out};
    const float atlas[2] = {0.5f, 0.5f};
    /* Every setter gets a null header and an otherwise valid argument; none returns a value, so
       the case passes when it reaches the end without a crash. */
    SetTextureChannelType(NULL, SignedFloat);
    SetTextureColourSpace(NULL, sRGB);
    SetTexturePixelFormat(NULL, BC1);
    SetTextureWidth(NULL, 8);
    SetTextureHeight(NULL, 8);
    SetTextureDepth(NULL, 8);
    SetTextureNumArrayMembers(NULL, 2);
    SetTextureNumMIPLevels(NULL, 2);
    SetTextureNumFaces(NULL, 6);
    SetTextureIsFileCompressed(NULL, true);
    SetTextureIsPreMultiplied(NULL, true);
    SetTextureOrientation(NULL, orientation);
    SetTextureBumpMap(NULL, 2.0f, "xyzh");
    SetTextureAtlas(NULL, atlas, 2);
    SetTextureCubeMapOrder(NULL, "XxYyZz");
    SetTextureBorder(NULL, 1, 2, 3);
    RemoveMetaData(NULL, VorluneFourCC, BumpData);
}

static void RunSetTextureOGLFormat(const Case* c)
{
    (void)c;
    /* GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE */
    const OpenGLFormatRecord rgba8 = {0x8058, 0x1908, 0x1401};
    /* The record holds valid values, so false here is caused by the null header alone. */
    EXPECT(!SetTextureOGLFormat(NULL, rgba8));
}

/* A null order is an empty one: the scale is stored, with no characters. */
static void RunSetTextureBumpMapNullOrder(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    /* The call must still mark the header as a bump map with scale 2.0f; 539 checks both. */
    SetTextureBumpMap(header, 2.0f, NULL);
    char order[5];
    memset(order, MARK_BYTE, sizeof(order));
    GetTextureBumpMapOrder(header, order);
    EXPECT(GetTextureIsBumpMap(header) && GetTextureBumpMapScale(header) == 2.0f);
    /* All five bytes zero: an empty order, with no MARK_BYTE left. */
    EXPECT(AllBytesAre(order, sizeof(order), 0));
}

/* Null data with a count changes nothing; with a count of 0 it removes. */
static void RunSetTextureAtlasNullData(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    const float atlas[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    SetTextureAtlas(header, atlas, 4);
    /* Null data with a non-zero count must leave the 4-entry atlas set at 549 as it is. */
    SetTextureAtlas(header, NULL, 4);
    uint32_t count = 0;
    const float* kept = GetTextureAtlasData(header, &count);
    /* memcmp compares all 16 bytes, so the kept atlas must have the same values as well as the
       same count. */
    EXPECT(kept != NULL && count == 4 && memcmp(kept, atlas, sizeof(atlas)) == 0);
    /* Null data with a count of 0 is the removal path; the block must then be gone. */
    SetTextureAtlas(header, NULL, 0);
    EXPECT(!TextureHasMetaData(header, VorluneFourCC, TextureAtlasCoords));
}

/* A null order removes the block. */
static void RunSetTextureCubeMapOrderNullOrder(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    SetTextureCubeMapOrder(header, "XxYyZz");
    /* With the order cleared, the header must no longer hold a CubeMapOrder block. */
    SetTextureCubeMapOrder(header, NULL);
    EXPECT(!TextureHasMetaData(header, VorluneFourCC, CubeMapOrder));
}

/* ------------------------------------------------------------------------
   Meta data */

static void RunGetMetaDataBlockNullHeader(const Case* c)
{
    (void)c;
    /* data points at the record itself, a non-null marker; a null header must reset all four
       fields, the pointer to NULL included. */
    MetaDataBlockRecord block = {MARK, MARK, MARK, (uint8_t*)&block};
    EXPECT(!GetMetaDataBlock(NULL, VorluneFourCC, BumpData, &block, AllocateBlock));
    EXPECT(block.devFOURCC == 0 && block.key == 0 && block.dataSize == 0 && block.data == NULL);
}

static void RunGetMetaDataBlockNullBlock(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    SetTextureBumpMap(header, 2.0f, "xyzh");
    /* Asked both with and without an allocator, so neither path writes through the null record. */
    EXPECT(!GetMetaDataBlock(header, VorluneFourCC, BumpData, NULL, AllocateBlock));
    EXPECT(!GetMetaDataBlock(header, VorluneFourCC, BumpData, NULL, NULL));
}

/* Without an allocator the size is still told, and no data is handed out. */
static void RunGetMetaDataBlockNullAllocator(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    SetTextureBumpMap(header, 2.0f, "xyzh");
    /* Every field starts as a marker, so each one the entry should set must be overwritten. */
    MetaDataBlockRecord block = {MARK, MARK, MARK, (uint8_t*)&block};
    EXPECT(!GetMetaDataBlock(header, VorluneFourCC, BumpData, &block, NULL));
    /* Without an allocator the call fails, yet the block's FOURCC, key and size (8 for the bump
       data set at 593) must be filled in, and data must be NULL. */
    EXPECT(block.devFOURCC == VorluneFourCC && block.key == BumpData && block.dataSize == 8 && block.data == NULL);
}

static void RunAddMetaDataNullHeader(const Case* c)
{
    (void)c;
    uint8_t bytes[4] = {1, 2, 3, 4};
    /* A valid four-byte block, so the null header is the only thing that can make the call fail. */
    const MetaDataBlockRecord block = {0x31323334u, 7, sizeof(bytes), bytes};
    EXPECT(!AddMetaData(NULL, &block));
}

static void RunAddMetaDataNullBlock(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    EXPECT(!AddMetaData(header, NULL));
    /* A metadata size of 0 afterwards shows that the failed call added nothing. */
    EXPECT(GetTextureMetaDataSize(header) == 0);
}

static void RunAddMetaDataNullData(const Case* c)
{
    (void)c;
    TextureHeaderHandle header = MakeHeader();
    /* dataSize says 4 bytes but data is NULL: the call must refuse and store nothing. */
    const MetaDataBlockRecord block = {0x31323334u, 7, 4, NULL};
    EXPECT(!AddMetaData(header, &block));
    EXPECT(GetTextureMetaDataSize(header) == 0);
}

/* ------------------------------------------------------------------------
   Texture creation and lifetime */

static void RunCreateTextureNullHeader(const Case* c)
{
    (void)c;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    /* Asked both with data and with no data, so neither path may touch the null header. */
    EXPECT(CreateTexture(NULL, bytes, sizeof(bytes)) == NULL);
    EXPECT(CreateTexture(NULL, NULL, 0) == NULL);
}

/* Null data means a zero-filled texture. */
static void RunCreateTextureNullData(const Case* c)
{
    (void)c;
    /* The header from MakeHeader is passed straight in; the texture should be 4 x 4 RGBA8. */
    TextureHandle texture = CreateTexture(MakeHeader(), NULL, 0);
    EXPECT(texture != NULL);
    if (texture != NULL)
    {
        const uint8_t* data = GetTextureDataPtr(texture, 0, 0, 0, 0);
        /* Checks the 64 bytes of the 4 x 4 RGBA8 texture for zero. */
        EXPECT(data != NULL && AllBytesAre(data, 64, 0));
    }
}

/* A header with one dimension or count of 0 describes no data: no texture,
   with data or without. The size rules read a dimension of 0 as 1, so the
   data of a 1-texel-wide texture would do; a count of 0 describes no bytes
   at all. Such a header can only be made from parameters: the setters
   refuse 0. */
static void RunCreateTextureWithZero(const Case* c)
{
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    params.width = 4;
    params.height = 4;
    *ParamsField(&params, c->field) = 0;
    TextureHeaderHandle header = CreateTextureHeader(&params);
    /* The header itself must still be created; only making a texture from it must fail. */
    EXPECT(header != NULL);
    uint8_t bytes[64];
    /* 64 bytes is enough data for a 4 x 4 RGBA8 texture, so refusing it comes from the zero field,
       not from too little data. */
    memset(bytes, 1, sizeof(bytes));
    EXPECT(CreateTexture(header, NULL, 0) == NULL);
    EXPECT(CreateTexture(header, bytes, sizeof(bytes)) == NULL);
}

static void RunCreateTextureFromFile(const Case* c)
{
    (void)c;
    EXPECT(CreateTextureFromFile(NULL) == NULL);
}

static void RunCreateTextureFromData(const Case* c)
{
    (void)c;
    /* Given with a length of 100 and with 0, so neither length leads to reading through the null
       pointer. */
    EXPECT(CreateTextureFromData(NULL, 100) == NULL);
    EXPECT(CreateTextureFromData(NULL, 0) == NULL);
}

static void RunGetContainerImageSize(const Case* c)
{
    (void)c;
    /* With a null pointer and 4 or more bytes declared, the size must be 0. */
    EXPECT(GetContainerImageSize(NULL, 100) == 0);
    EXPECT(GetContainerImageSize(NULL, 4) == 0);
    /* Fewer than 4 bytes cannot start a container, whatever the pointer. */
    EXPECT(GetContainerImageSize(NULL, 0) == 4);
}

static void RunCopyTexture(const Case* c)
{
    (void)c;
    EXPECT(CopyTexture(NULL) == NULL);
}

static void RunDestroyTexture(const Case* c)
{
    (void)c;
    DestroyTexture(NULL);
}

static void RunGetTextureHeader(const Case* c)
{
    (void)c;
    EXPECT(GetTextureHeader(NULL) == NULL);
}

/* ------------------------------------------------------------------------
   Data access */

static void RunGetTextureDataPtr(const Case* c)
{
    (void)c;
    EXPECT(GetTextureDataPtr(NULL, 0, 0, 0, 0) == NULL);
}

static void RunRetainTextureBufferNullTexture(const Case* c)
{
    (void)c;
    /* data starts pointing at itself as a non-null marker, so the entry must set it to NULL. */
    uint8_t* data = (uint8_t*)&data;
    uint64_t size = MARK;
    /* A null texture must return null and reset both outputs, the size to 0 and the pointer to
       NULL. */
    EXPECT(RetainTextureBuffer(NULL, &data, &size) == NULL);
    EXPECT(data == NULL && size == 0);
}

static void RunRetainTextureBufferNullData(const Case* c)
{
    (void)c;
    uint64_t size = MARK;
    /* The texture is real, so the null data output alone must make the call fail, and size must
       still be reset to 0. */
    EXPECT(RetainTextureBuffer(MakeTexture(), NULL, &size) == NULL);
    EXPECT(size == 0);
}

static void RunRetainTextureBufferNullSize(const Case* c)
{
    (void)c;
    uint8_t* data = (uint8_t*)&data;
    /* Likewise a null size output must fail the call and reset the data output. */
    EXPECT(RetainTextureBuffer(MakeTexture(), &data, NULL) == NULL);
    EXPECT(data == NULL);
}

static void RunReleaseTextureBuffer(const Case* c)
{
    (void)c;
    ReleaseTextureBuffer(NULL);
}

static void RunAddPaddingMetaData(const Case* c)
{
    (void)c;
    /* A null texture with a padding of 16: only a crash fails this case. */
    AddPaddingMetaData(NULL, 16);
}

/* ------------------------------------------------------------------------
   Saving: false, and no file */

static void RunSaveToFile(const Case* c)
{
    (void)c;
    /* ScratchPath removed any file at this path first, so if it exists afterwards, one of these
       two calls wrote it. */
    const char* path = ScratchPath("null.kel");
    EXPECT(!SaveToFile(NULL, path));
    /* A real texture with a null path must also return false. */
    EXPECT(!SaveToFile(MakeTexture(), NULL));
    EXPECT(!Exists(path));
}

static void RunSaveToLegacyFile(const Case* c)
{
    (void)c;
    const char* path = ScratchPath("null-legacy.kel");
    EXPECT(!SaveToLegacyFile(NULL, path, VorluneLegacyApi_OGL));
    EXPECT(!SaveToLegacyFile(MakeTexture(), NULL, VorluneLegacyApi_OGL));
    EXPECT(!Exists(path));
}

static void RunSaveSurfaceToImageFile(const Case* c)
{
    (void)c;
    /* The image-file path; the four zeros pass the same selection as the other cases use. */
    const char* path = ScratchPath("null.png");
    EXPECT(!SaveSurfaceToImageFile(NULL, path, 0, 0, 0, 0));
    EXPECT(!SaveSurfaceToImageFile(MakeTexture(), NULL, 0, 0, 0, 0));
    EXPECT(!Exists(path));
}

/* ------------------------------------------------------------------------
   Operations' pointer arguments on a real texture: false, texture unchanged */

static void RunTranscodeNullOptions(const Case* c)
{
    (void)c;
    TextureHandle texture = MakeTexture();
    /* The texture is real, so the null options alone must make Transcode fail; KeepsItsBytes then
       shows that nothing was changed. */
    EXPECT(!Transcode(texture, NULL));
    EXPECT(KeepsItsBytes(texture));
}

static void RunSetChannelsNullArrays(const Case* c)
{
    (void)c;
    TextureHandle texture = MakeTexture();
    const int32_t channels[1] = {Alpha};
    const uint32_t values[1] = {7};
    const float floats[1] = {7.0f};
    /* Each of the four calls leaves exactly one list null, so each null list is tested on its own. */
    EXPECT(!SetChannels(texture, 1, NULL, values));
    EXPECT(!SetChannels(texture, 1, channels, NULL));
    EXPECT(!SetChannelsFloat(texture, 1, NULL, floats));
    EXPECT(!SetChannelsFloat(texture, 1, channels, NULL));
    /* After all four refusals the texture must still hold the fixture's bytes and size. */
    EXPECT(KeepsItsBytes(texture));
}

static void RunGenerateNormalMapNullOrder(const Case* c)
{
    (void)c;
    TextureHandle texture = MakeTexture();
    /* The null order alone must make the call fail, and the texture must stay as it was. */
    EXPECT(!GenerateNormalMap(texture, 1.0f, NULL));
    EXPECT(KeepsItsBytes(texture));
}

static void RunCopyChannelsNullTextures(const Case* c)
{
    (void)c;
    TextureHandle texture = MakeTexture();
    const int32_t channels[1] = {Red};
    /* Null target, then null source, then both null with a count of 0 and null lists. */
    EXPECT(!CopyChannels(NULL, texture, 1, channels, channels));
    EXPECT(!CopyChannels(texture, NULL, 1, channels, channels));
    EXPECT(!CopyChannels(NULL, NULL, 0, NULL, NULL));
    EXPECT(KeepsItsBytes(texture));
}

static void RunCopyChannelsNullLists(const Case* c)
{
    (void)c;
    TextureHandle texture = MakeTexture();
    /* A second fixture as source, so the two texture handles are real and only the lists are null. */
    TextureHandle source = MakeTexture();
    const int32_t channels[1] = {Red};
    EXPECT(!CopyChannels(texture, source, 1, NULL, channels));
    EXPECT(!CopyChannels(texture, source, 1, channels, NULL));
    EXPECT(KeepsItsBytes(texture));
}

/* ------------------------------------------------------------------------
   Setters given 0 for a dimension or count */

/* No texture has a side or count of 0, and the sizes read a dimension of 0
   as 1: a setter given 0 leaves the header as it was, so that it never
   describes two shapes at once. The header's fields start above 1, so a 0
   read back as 1 shows too; a value other than 0 is still set. */
static void RunSetterRefusesZero(const Case* c)
{
    /* Every field starts above 1 (8, 4, 2, 3, 2, 6), so a 0 the getter reports as 1 differs from
       the value before. */
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    params.width = 8;
    params.height = 4;
    params.depth = 2;
    params.numMipMaps = 3;
    params.numArrayMembers = 2;
    params.numFaces = 6;
    TextureHeaderHandle header = CreateTextureHeader(&params);
    uint32_t before[NumberOfFields], after[NumberOfFields];
    ReadFields(header, before);
    /* The data size before the call; 863 requires it unchanged and non-zero. */
    const uint32_t size = GetTextureDataSize(header, -1, true, true);
    FieldSetters[c->field](header, 0);
    ReadFields(header, after);
    /* memcmp compares all six fields (24 bytes), so a 0 given to one setter must not change any
       field. */
    EXPECT(memcmp(before, after, sizeof(before)) == 0);
    EXPECT(GetTextureDataSize(header, -1, true, true) == size && size != 0);
    /* Setting 1 shows that the setter still works for a non-zero value, so the refusal is of 0
       alone. */
    FieldSetters[c->field](header, 1);
    ReadFields(header, after);
    EXPECT(after[c->field] == 1);
    /* The test header is destroyed before the texture part uses a fresh fixture. */
    DestroyTextureHeader(header);

    /* On a texture: its header still describes its bytes. */
    TextureHandle texture = MakeTexture();
    /* The 0 goes to the header the texture holds; KeepsItsBytes then needs the same 64 bytes and a
       size of 64. */
    FieldSetters[c->field](GetTextureHeader(texture), 0);
    EXPECT(KeepsItsBytes(texture));
    /* The fixture's width of 4 and depth of 1 must survive whichever field got the 0. */
    EXPECT(GetTextureWidth(GetTextureHeader(texture), 0) == 4 && GetTextureDepth(GetTextureHeader(texture), 0) == 1);
}

/* ------------------------------------------------------------------------
   The table */

#define CASE(caseName, caseRun) {.name = caseName, .run = caseRun}
/* A case of one dimension or count set to 0. */
#define WITH_ZERO(caseName, caseRun, caseField) {.name = caseName, .run = caseRun, .field = caseField}
/* #entry turns the entry's name into the case's text, so the printed name always names the entry
   the case calls. */
#define NUMBER_OF_NULL_HEADER(entry) {.name = #entry "(NULL)", .run = NullHeaderNumber, .headerNumber = entry}
#define LEVEL_OF_NULL_HEADER(entry) {.name = #entry "(NULL, 0)", .run = NullHeaderLevelNumber, .levelNumber = entry}
#define SIZE_OF_NULL_HEADER(entry)                                                                                 \
    {.name = #entry "(NULL, ...)", .run = NullHeaderSelectionNumber, .selectionNumber = entry}
#define FLAG_OF_NULL_HEADER(entry) {.name = #entry "(NULL)", .run = NullHeaderFlag, .headerFlag = entry}
#define FORMAT_OF_NULL_HEADER(entry)                                                                               \
    {.name = #entry "(NULL, ...)", .run = NullHeaderFormatSetter, .formatSetter = entry}
/* `call` runs the entry with working arguments and the texture it is given. */
#define OPERATION_ON_NULL(entry, call) {.name = #entry "(NULL, ...)", .run = NullTextureOperation, .textureFlag = call}

/* main runs the cases in this order, each in its own child, and prints one ok or FAIL line for
   each. */
static const Case Cases[] = {
    CASE("SetDefaultTextureHeaderParams(NULL)", RunSetDefaultTextureHeaderParams),
    CASE("CreateTextureHeader(NULL)", RunCreateTextureHeader),
    CASE("CopyTextureHeader(NULL)", RunCopyTextureHeader),
    CASE("DestroyTextureHeader(NULL)", RunDestroyTextureHeader),

    NUMBER_OF_NULL_HEADER(GetTextureBitsPerPixel),
    NUMBER_OF_NULL_HEADER(GetTextureChannelCount),
    NUMBER_OF_NULL_HEADER(GetTextureChannelType),
    NUMBER_OF_NULL_HEADER(GetColourSpace),
    LEVEL_OF_NULL_HEADER(GetTextureWidth),
    LEVEL_OF_NULL_HEADER(GetTextureHeight),
    LEVEL_OF_NULL_HEADER(GetTextureDepth),
    SIZE_OF_NULL_HEADER(GetTextureSize),
    SIZE_OF_NULL_HEADER(GetTextureDataSize),
    CASE("GetTextureOrientation(NULL, record)", RunGetTextureOrientationNullHeader),
    CASE("GetTextureOrientation(header, NULL)", RunGetTextureOrientationNullRecord),
    CASE("GetTextureOpenGLFormat(NULL, record)", RunGetTextureOpenGLFormatNullHeader),
    CASE("GetTextureOpenGLFormat(header, NULL)", RunGetTextureOpenGLFormatNullRecord),
    CASE("GetTextureOpenGLESFormat(NULL, record)", RunGetTextureOpenGLESFormatNullHeader),
    CASE("GetTextureOpenGLESFormat(header, NULL)", RunGetTextureOpenGLESFormatNullRecord),
    NUMBER_OF_NULL_HEADER(GetTextureVulkanFormat),
    NUMBER_OF_NULL_HEADER(GetTextureD3DFormat),
    NUMBER_OF_NULL_HEADER(GetTextureDXGIFormat),
    CASE("GetTextureFormatMinDims(NULL, x, y, z)", RunGetTextureFormatMinDimsNullHeader),
    CASE("GetTextureFormatMinDims(header, NULL x, y or z)", RunGetTextureFormatMinDimsNullOutputs),
    CASE("GetPixelFormatMinimumDimensions(format, NULL x, y or z)", RunGetPixelFormatMinimumDimensionsNullOutputs),
    CASE("CreatePixelFormatID(count, NULL, widths)", RunCreatePixelFormatIDNullNames),
    CASE("CreatePixelFormatID(count, names, NULL)", RunCreatePixelFormatIDNullWidths),
    NUMBER_OF_NULL_HEADER(GetTextureMetaDataSize),
    FLAG_OF_NULL_HEADER(GetTextureIsPreMultiplied),
    FLAG_OF_NULL_HEADER(GetTextureIsFileCompressed),
    FLAG_OF_NULL_HEADER(GetTextureIsBumpMap),
    CASE("GetTextureBumpMapScale(NULL)", RunGetTextureBumpMapScale),
    CASE("GetTextureBumpMapOrder(NULL, order)", RunGetTextureBumpMapOrderNullHeader),
    CASE("GetTextureBumpMapOrder(header, NULL)", RunGetTextureBumpMapOrderNullBuffer),
    NUMBER_OF_NULL_HEADER(GetNumTextureAtlasMembers),
    CASE("GetTextureAtlasData(NULL, count)", RunGetTextureAtlasDataNullHeader),
    CASE("GetTextureAtlasData(header, NULL)", RunGetTextureAtlasDataNullCount),
    NUMBER_OF_NULL_HEADER(GetTextureNumMipMapLevels),
    NUMBER_OF_NULL_HEADER(GetTextureNumFaces),
    NUMBER_OF_NULL_HEADER(GetTextureNumArrayMembers),
    CASE("GetTextureCubeMapOrder(NULL, order)", RunGetTextureCubeMapOrderNullHeader),
    CASE("GetTextureCubeMapOrder(header, NULL)", RunGetTextureCubeMapOrderNullBuffer),
    CASE("GetTexturePixelFormat(NULL)", RunGetTexturePixelFormat),
    FLAG_OF_NULL_HEADER(TextureHasPackedChannelData),
    CASE("GetTextureBorder(NULL, x, y, z)", RunGetTextureBorderNullHeader),
    CASE("GetTextureBorder(header, NULL x, y or z)", RunGetTextureBorderNullOutputs),

    CASE("every header setter and RemoveMetaData on NULL", RunSettersOnNullHeader),
    FORMAT_OF_NULL_HEADER(SetTextureD3DFormat),
    FORMAT_OF_NULL_HEADER(SetTextureDXGIFormat),
    FORMAT_OF_NULL_HEADER(SetTextureVulkanFormat),
    CASE("SetTextureOGLFormat(NULL, record)", RunSetTextureOGLFormat),
    CASE("SetTextureBumpMap(header, scale, NULL)", RunSetTextureBumpMapNullOrder),
    CASE("SetTextureAtlas(header, NULL, count)", RunSetTextureAtlasNullData),
    CASE("SetTextureCubeMapOrder(header, NULL)", RunSetTextureCubeMapOrderNullOrder),
    WITH_ZERO("SetTextureWidth(header, 0)", RunSetterRefusesZero, FieldWidth),
    WITH_ZERO("SetTextureHeight(header, 0)", RunSetterRefusesZero, FieldHeight),
    WITH_ZERO("SetTextureDepth(header, 0)", RunSetterRefusesZero, FieldDepth),
    WITH_ZERO("SetTextureNumMIPLevels(header, 0)", RunSetterRefusesZero, FieldMIPLevels),
    WITH_ZERO("SetTextureNumArrayMembers(header, 0)", RunSetterRefusesZero, FieldArrayMembers),
    WITH_ZERO("SetTextureNumFaces(header, 0)", RunSetterRefusesZero, FieldFaces),

    CASE("GetMetaDataBlock(NULL, ...)", RunGetMetaDataBlockNullHeader),
    CASE("GetMetaDataBlock(header, ..., NULL, allocator)", RunGetMetaDataBlockNullBlock),
    CASE("GetMetaDataBlock(header, ..., block, NULL)", RunGetMetaDataBlockNullAllocator),
    CASE("TextureHasMetaData(NULL, ...)", RunTextureHasMetaData),
    CASE("AddMetaData(NULL, block)", RunAddMetaDataNullHeader),
    CASE("AddMetaData(header, NULL)", RunAddMetaDataNullBlock),
    CASE("AddMetaData(header, block of NULL data)", RunAddMetaDataNullData),

    CASE("CreateTexture(NULL, ...)", RunCreateTextureNullHeader),
    CASE("CreateTexture(header, NULL, 0)", RunCreateTextureNullData),
    WITH_ZERO("CreateTexture of a header of width 0", RunCreateTextureWithZero, FieldWidth),
    WITH_ZERO("CreateTexture of a header of height 0", RunCreateTextureWithZero, FieldHeight),
    WITH_ZERO("CreateTexture of a header of depth 0", RunCreateTextureWithZero, FieldDepth),
    WITH_ZERO("CreateTexture of a header of 0 MIP levels", RunCreateTextureWithZero, FieldMIPLevels),
    WITH_ZERO("CreateTexture of a header of 0 array members", RunCreateTextureWithZero, FieldArrayMembers),
    WITH_ZERO("CreateTexture of a header of 0 faces", RunCreateTextureWithZero, FieldFaces),
    CASE("CreateTextureFromFile(NULL)", RunCreateTextureFromFile),
    CASE("CreateTextureFromData(NULL, length)", RunCreateTextureFromData),
    CASE("GetContainerImageSize(NULL, length)", RunGetContainerImageSize),
    CASE("CopyTexture(NULL)", RunCopyTexture),
    CASE("DestroyTexture(NULL)", RunDestroyTexture),
    CASE("GetTextureHeader(NULL)", RunGetTextureHeader),

    CASE("GetTextureDataPtr(NULL, ...)", RunGetTextureDataPtr),
    CASE("RetainTextureBuffer(NULL, data, size)", RunRetainTextureBufferNullTexture),
    CASE("RetainTextureBuffer(texture, NULL, size)", RunRetainTextureBufferNullData),
    CASE("RetainTextureBuffer(texture, data, NULL)", RunRetainTextureBufferNullSize),
    CASE("ReleaseTextureBuffer(NULL)", RunReleaseTextureBuffer),
    CASE("AddPaddingMetaData(NULL, 16)", RunAddPaddingMetaData),

    CASE("SaveToFile(NULL texture or path)", RunSaveToFile),
    CASE("SaveToLegacyFile(NULL texture or path)", RunSaveToLegacyFile),
    CASE("SaveSurfaceToImageFile(NULL texture or path)", RunSaveSurfaceToImageFile),

    OPERATION_ON_NULL(Transcode, DoTranscode),
    CASE("Transcode(texture, NULL)", RunTranscodeNullOptions),
    OPERATION_ON_NULL(PreMultiplyAlpha, DoPreMultiplyAlpha),
    OPERATION_ON_NULL(Resize, DoResize),
    OPERATION_ON_NULL(ResizeCanvas, DoResizeCanvas),
    OPERATION_ON_NULL(GenerateMIPMaps, DoGenerateMIPMaps),
    OPERATION_ON_NULL(Flip, DoFlip),
    OPERATION_ON_NULL(Rotate, DoRotate),
    OPERATION_ON_NULL(Border, DoBorder),
    OPERATION_ON_NULL(Bleed, DoBleed),
    OPERATION_ON_NULL(SetChannels, DoSetChannels),
    OPERATION_ON_NULL(SetChannelsFloat, DoSetChannelsFloat),
    CASE("SetChannels and SetChannelsFloat(texture, 1, NULL lists)", RunSetChannelsNullArrays),
    OPERATION_ON_NULL(GenerateNormalMap, DoGenerateNormalMap),
    CASE("GenerateNormalMap(texture, scale, NULL)", RunGenerateNormalMapNullOrder),
    OPERATION_ON_NULL(ColourMIPMaps, DoColourMIPMaps),
    OPERATION_ON_NULL(EquiRectToCubeMap, DoEquiRectToCubeMap),
    CASE("CopyChannels(NULL texture or source, ...)", RunCopyChannelsNullTextures),
    CASE("CopyChannels(texture, source, 1, NULL lists)", RunCopyChannelsNullLists),
    OPERATION_ON_NULL(GenerateDiffuseIrradianceCubeMap, DoDiffuseIrradiance),
    OPERATION_ON_NULL(GeneratePreFilteredSpecularCubeMap, DoPreFilteredSpecular),
};

/* ------------------------------------------------------------------------
   Running each case in a child */

int main(int argc, char** argv)
{
    /* Exactly one argument, the scratch folder, is needed; otherwise main exits with 2 without
       running any case. */
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s <scratch-folder>\n", argv[0]);
        return 2;
    }
    scratch = argv[1];
    /* The result is ignored: an existing folder makes mkdir fail, and the saving cases work the
       same either way. */
    mkdir(scratch, 0777);

    int passed = 0, failed = 0;
    for (size_t i = 0; i < sizeof(Cases) / sizeof(Cases[0]); ++i)
    {
        const Case* c = &Cases[i];
        /* Flushing before fork keeps output still buffered in the parent from being printed a
           second time by the child. */
        fflush(NULL);
        /* A crash in the child ends only the child; the parent waits and goes on to the next case. */
        const pid_t child = fork();
        if (child < 0)
        {
            perror("fork");
            return 2;
        }
        if (child == 0)
        {
            c->run(c);
            /* _exit does not flush stdio buffers, so the child flushes its own output first. */
            fflush(NULL);
            /* _exit skips the atexit handlers and stdio teardown the child inherited from the
               parent. */
            _exit(failures == 0 ? AllHeld : CheckFailed);
        }
        int status = 0;
        /* Waiting for this one child before the next fork keeps each case's output together with
           its result line. */
        if (waitpid(child, &status, 0) != child)
        {
            perror("waitpid");
            return 2;
        }
        /* Only a normal exit with AllHeld counts as a pass; every other ending falls through to
           the failure reports. */
        if (WIFEXITED(status) && WEXITSTATUS(status) == AllHeld)
        {
            ++passed;
            printf("ok   %s\n", c->name);
            continue;
        }
        ++failed;
        /* A signal shows a crash; CheckFailed shows a failed EXPECT, whose line was printed by the
           child; anything else, such as 2 or a sanitizer's exit code, is printed as a raw status. */
        if (WIFSIGNALED(status))
            printf("FAIL %s: ended by signal %d\n", c->name, WTERMSIG(status));
        else if (WIFEXITED(status) && WEXITSTATUS(status) == CheckFailed)
            printf("FAIL %s: a check did not hold (above)\n", c->name);
        else
            printf("FAIL %s: ended with status 0x%x (a sanitizer's report?)\n", c->name, (unsigned)status);
    }
    printf("%d passed, %d failed\n", passed, failed);
    /* The exit code is 1 when any case failed and 0 when all passed, so a calling script can test
       it. */
    return failed == 0 ? 0 : 1;
}
