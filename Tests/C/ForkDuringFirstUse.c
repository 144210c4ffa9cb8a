/* A child forked while another thread makes the process's first call of a
   kind can make that call itself. The tables such a call reads must be made
   as the library loads: one made on first use, behind a function-local
   static's guard, would be left half made by a fork in the middle, and the
   child would wait for ever for the thread that was making it, which the
   child does not have.

   For each kind of call (a UASTC and an ETC1S encode, a high-quality KELTC
   encode, a Transcode to BC1, an ASTC encode) and each delay of a sweep from
   0 to 8 ms, a fresh process of this program makes its inputs, starts a
   thread that makes the first call of that kind, waits for the delay and
   forks; the child makes the same call under an alarm. No child may hang or
   fail.

   The program stands in for the C++ runtime's guard acquisition: a guard of
   this program (the library is linked in) first taken after main has started
   is held a few milliseconds longer, so that a fork somewhere in the sweep
   lands inside any table that is made on first use, however quickly it is
   made.

   Usage: ForkDuringFirstUse                  the whole sweep
          ForkDuringFirstUse <kind> <delay-us> one run (what the sweep starts) */
#define _GNU_SOURCE

#include "VorluneAPI.h"
#include "VorluneEnums.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* How a run ends (its exit code). */
enum
{
    ChildWorked = 0,
    ChildFailed = 1,
    ChildHung = 2,
    ChildCrashed = 3,
    RunBroken = 4,
    SkippedRun = 77
};

/* The child's alarm: its call takes milliseconds. */
#define CHILD_SECONDS 10
/* The sweep's delays, in microseconds. */
#define LAST_DELAY_US 8000
#define DELAY_STEP_US 500
/* How much longer a guard first taken after main is held. */
#define GUARD_HOLD_US 1500
/* Runs of the sweep at once. */
#define RUNS_AT_ONCE 4

/* ------------------------------------------------------------------------
   The guard stand-in */

static atomic_int mainStarted = 0;

extern char __executable_start;
extern char _end;

int __cxa_guard_acquire(long long* guard);

/* Takes the guard through the C++ runtime; when this call is the one that
   builds the object and the guard is this program's (the library's, not the
   runtime's own), waits a while before building it. */
int __cxa_guard_acquire(long long* guard)
{
    static int (*runtimeAcquire)(long long*) = NULL;
    if (runtimeAcquire == NULL)
        *(void**)&runtimeAcquire = dlsym(RTLD_NEXT, "__cxa_guard_acquire");
    if (runtimeAcquire == NULL)
        abort();
    const int building = runtimeAcquire(guard);
    const char* address = (const char*)guard;
    if (building && atomic_load(&mainStarted) && address >= &__executable_start && address < &_end)
    {
        const struct timespec hold = {0, GUARD_HOLD_US * 1000L};
        nanosleep(&hold, NULL);
    }
    return building;
}

/* ------------------------------------------------------------------------
   The kinds of call */

typedef struct Kind
{
    const char* name;
    uint64_t pixelFormat;
    uint32_t quality;
    uint32_t side;
} Kind;

static const Kind kinds[] = {
    {"UASTC encode", BASISU_UASTC, VorluneCompressorQuality_BASISULowest, 8},
    {"ETC1S encode", BASISU_ETC1S, VorluneCompressorQuality_BASISULowest, 8},
    {"KELTC II 4 bpp high-quality encode", KELTCII_4bpp, VorluneCompressorQuality_KELTCNormal, 8},
    {"Transcode to BC1", DXT1, 0, 16},
    {"ASTC encode", ASTC_4x4, VorluneCompressorQuality_ASTCVeryFast, 8},
};
enum
{
    KindCount = sizeof(kinds) / sizeof(kinds[0])
};

/* An RGBA8 texture of noise. */
static TextureHandle MakeNoise(uint32_t side)
{
    uint8_t bytes[16 * 16 * 4];
    uint32_t state = 12345u;
    for (uint32_t i = 0; i < side * side * 4; ++i)
    {
        state = state * 1664525u + 1013904223u;
        bytes[i] = (uint8_t)(state >> 24);
    }
    TextureHeaderParams params;
    SetDefaultTextureHeaderParams(&params);
    params.width = side;
    params.height = side;
    TextureHeaderHandle header = CreateTextureHeader(&params);
    TextureHandle texture = CreateTexture(header, bytes, side * side * 4);
    DestroyTextureHeader(header);
    return texture;
}

/* The call, on the calling thread alone. */
static int Call(const Kind* kind, TextureHandle texture)
{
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
    return Transcode(texture, &options);
}

/* ------------------------------------------------------------------------
   One run */

typedef struct FirstCall
{
    const Kind* kind;
    TextureHandle texture;
    int worked;
} FirstCall;

static void* MakeFirstCall(void* argument)
{
    FirstCall* call = (FirstCall*)argument;
    call->worked = Call(call->kind, call->texture);
    return NULL;
}

static int Run(const Kind* kind, long delayMicroseconds)
{
    /* The inputs are made first: an uncompressed texture reads none of the
       tables the calls do. */
    FirstCall first = {kind, MakeNoise(kind->side), 0};
    TextureHandle childs = MakeNoise(kind->side);
    if (first.texture == NULL || childs == NULL)
        return RunBroken;

    atomic_store(&mainStarted, 1);
    pthread_t thread;
    if (pthread_create(&thread, NULL, MakeFirstCall, &first) != 0)
        return RunBroken;
    const struct timespec delay = {delayMicroseconds / 1000000, (delayMicroseconds % 1000000) * 1000};
    nanosleep(&delay, NULL);
    const pid_t child = fork();
    if (child == 0)
    {
        /* The alarm's default action ends the child by SIGALRM. */
        alarm(CHILD_SECONDS);
        _exit(Call(kind, childs) ? ChildWorked : ChildFailed);
    }
    int status = 0;
    const int waited = child > 0 && waitpid(child, &status, 0) == child;
    pthread_join(thread, NULL);
    DestroyTexture(first.texture);
    DestroyTexture(childs);
    if (!waited || !first.worked)
        return RunBroken;
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? ChildWorked : ChildFailed;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? ChildHung : ChildCrashed;
}

/* ------------------------------------------------------------------------
   The sweep: each run in a fresh process, so that its call is the process's
   first of its kind. */

typedef struct Started
{
    pid_t pid;
    int kind;
    long delay;
} Started;

static pid_t StartRun(const char* self, int kind, long delay)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        char kindText[16], delayText[24];
        snprintf(kindText, sizeof(kindText), "%d", kind);
        snprintf(delayText, sizeof(delayText), "%ld", delay);
        execl(self, self, kindText, delayText, (char*)NULL);
        _exit(RunBroken);
    }
    return pid;
}

static int Sweep(const char* self)
{
    static const char* const outcomes[] = {"worked", "failed", "HUNG", "crashed", "broken"};
    int counts[KindCount][5] = {{0}};
    Started running[RUNS_AT_ONCE];
    int runningCount = 0, failures = 0;
    int kind = 0;
    long delay = 0;
    for (;;)
    {
        while (runningCount < RUNS_AT_ONCE && kind < KindCount)
        {
            const pid_t pid = StartRun(self, kind, delay);
            if (pid < 0)
                return RunBroken;
            running[runningCount++] = (Started){pid, kind, delay};
            delay += DELAY_STEP_US;
            if (delay > LAST_DELAY_US)
            {
                delay = 0;
                ++kind;
            }
        }
        if (runningCount == 0)
            break;
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended < 0)
            return RunBroken;
        for (int i = 0; i < runningCount; ++i)
            if (running[i].pid == ended)
            {
                int outcome = WIFEXITED(status) ? WEXITSTATUS(status) : ChildCrashed;
                if (outcome < 0 || outcome > RunBroken)
                    outcome = RunBroken;
                ++counts[running[i].kind][outcome];
                if (outcome != ChildWorked)
                {
                    ++failures;
                    fprintf(stderr, "%s, fork after %ld us: the child %s\n", kinds[running[i].kind].name,
                            running[i].delay, outcomes[outcome]);
                }
                running[i] = running[--runningCount];
                break;
            }
    }
    for (int k = 0; k < KindCount; ++k)
        printf("%-36s children worked %d, failed %d, hung %d, crashed %d, runs broken %d\n", kinds[k].name,
               counts[k][ChildWorked], counts[k][ChildFailed], counts[k][ChildHung], counts[k][ChildCrashed],
               counts[k][RunBroken]);
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    /* A child forked after another thread allocated can hang in the
       sanitizer's own allocator lock (a program with no library does too),
       and ThreadSanitizer cannot start threads in such a child; the sweep
       runs in the uninstrumented builds only. */
    (void)argc;
    (void)argv;
    printf("skipped: a forked child of a threaded process can hang inside the sanitizer's runtime\n");
    return SkippedRun;
#else
    if (argc == 3)
    {
        const int kind = atoi(argv[1]);
        if (kind < 0 || kind >= KindCount)
            return RunBroken;
        return Run(&kinds[kind], atol(argv[2]));
    }
    return Sweep("/proc/self/exe");
#endif
}
