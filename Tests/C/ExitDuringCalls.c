/* A process that ends while other threads are inside library calls: main
   returns while two threads copy and transcode textures in a loop. The exit
   handlers must free nothing those calls read (the tables of the codecs, the
   pool), so the process ends with status 0 and no signal.

   Each run is a fresh process of this program, with the C library told to
   fill freed memory with a byte pattern and to keep no freed blocks in its
   per-thread caches (GLIBC_TUNABLES), so that a call reading freed memory
   reads that pattern and falls over rather than reading what was there.

   Usage: ExitDuringCalls               every kind, several runs each
          ExitDuringCalls <kind>        one run (what the first form starts) */
#define _GNU_SOURCE

#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Runs of each kind. */
#define RUNS 10
/* A run that takes longer than this has hung. */
#define RUN_SECONDS 20
/* Runs at once. */
#define RUNS_AT_ONCE 4

typedef struct Kind
{
    const char* name;
    uint64_t pixelFormat;
    uint32_t quality;
} Kind;

/* 16 x 16 textures, coded on the calling thread alone. */
static const Kind kinds[] = {
    {"Transcode to BC1", DXT1, 0},
    {"KELTC II 4 bpp high-quality encode", KELTCII_4bpp, VorluneCompressorQuality_KELTCNormal},
    {"UASTC encode", BASISU_UASTC, VorluneCompressorQuality_BASISULowest},
};
enum
{
    KindCount = sizeof(kinds) / sizeof(kinds[0]),
    Side = 16,
    Threads = 2
};

static const Kind* kind = NULL;
static TextureHandle source = NULL;
static atomic_int callsDone = 0;

static void* CallForEver(void* unused)
{
    (void)unused;
    PackedTranscoderOptions options;
    memset(&options, 0, sizeof(options));
    options.sizeOfStruct = VORLUNE_TRANSCODER_OPTIONS_SIZE_V2;
    options.pixelFormat = kind->pixelFormat;
    for (int c = 0; c < 4; ++c)
        options.channelType[c] = UnsignedByteNorm;
    options.colourspace = Linear;
    options.quality = kind->quality;
    options.maxRange = 1.0f;
    options.maxThreads = 1;
    for (;;)
    {
        TextureHandle texture = CopyTexture(source);
        if (texture == NULL || !Transcode(texture, &options))
            _exit(3);
        DestroyTexture(texture);
        atomic_fetch_add(&callsDone, 1);
    }
    return NULL;
}

/* Starts the threads, lets them make a few calls, and returns from main with
   them inside their calls. */
static int Run(void)
{
    uint8_t bytes[Side * Side * 4];
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < sizeof(bytes); ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = (uint8_t)state;
    }
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    params.width = Side;
    params.height = Side;
    TextureHeaderHandle header = CreateTextureHeader(&params);
    source = CreateTexture(header, bytes, sizeof(bytes));
    DestroyTextureHeader(header);
    if (source == NULL)
        return 2;
    for (int t = 0; t < Threads; ++t)
    {
        pthread_t thread;
        if (pthread_create(&thread, NULL, CallForEver, NULL) != 0)
            return 2;
        pthread_detach(thread);
    }
    while (atomic_load(&callsDone) < 4 * Threads)
    {
        const struct timespec pause = {0, 100000};
        nanosleep(&pause, NULL);
    }
    return 0;
}

/* Every kind, RUNS fresh processes each, a few at once. */
static int RunAll(const char* self)
{
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165", 1);
    int clean[KindCount] = {0};
    pid_t running[RUNS_AT_ONCE];
    int runningKind[RUNS_AT_ONCE];
    int runningCount = 0, started = 0;
    for (;;)
    {
        while (runningCount < RUNS_AT_ONCE && started < KindCount * RUNS)
        {
            const int k = started++ / RUNS;
            const pid_t pid = fork();
            if (pid < 0)
                return 2;
            if (pid == 0)
            {
                char kindText[16];
                snprintf(kindText, sizeof(kindText), "%d", k);
                alarm(RUN_SECONDS);
                execl(self, self, kindText, (char*)NULL);
                _exit(2);
            }
            running[runningCount] = pid;
            runningKind[runningCount++] = k;
        }
        if (runningCount == 0)
            break;
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended < 0)
            return 2;
        for (int i = 0; i < runningCount; ++i)
            if (running[i] == ended)
            {
                const char* name = kinds[runningKind[i]].name;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                    ++clean[runningKind[i]];
                else if (WIFSIGNALED(status))
                    fprintf(stderr, "%s: a run ended by signal %d\n", name, WTERMSIG(status));
                else
                    fprintf(stderr, "%s: a run ended with status %d\n", name, WEXITSTATUS(status));
                running[i] = running[runningCount - 1];
                runningKind[i] = runningKind[--runningCount];
                break;
            }
    }
    int failures = 0;
    for (int k = 0; k < KindCount; ++k)
    {
        printf("%-36s %d of %d runs ended cleanly\n", kinds[k].name, clean[k], RUNS);
        failures += RUNS - clean[k];
    }
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc == 2)
    {
        const int k = atoi(argv[1]);
        if (k < 0 || k >= KindCount)
            return 2;
        kind = &kinds[k];
        return Run();
    }
    return RunAll("/proc/self/exe");
}
