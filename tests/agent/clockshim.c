/* A wall clock set by a test, for the program it is preloaded into (LD_PRELOAD) and nothing
   else: clock_gettime of the real-time clocks, gettimeofday and time read the machine's clock
   plus the offset in seconds written in the file that CORVANE_CLOCK_OFFSET_FILE names, read
   again at most every 50 ms. The steady clocks stay as they are, as when an administrator sets
   the date. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static atomic_llong offsetSeconds;
static atomic_llong nextReadNs;

static int realClock(clockid_t clock, struct timespec *at)
{
    return (int)syscall(SYS_clock_gettime, clock, at);
}

static long long offsetNow(void)
{
    struct timespec steady;
    realClock(CLOCK_MONOTONIC, &steady);
    const long long ns = steady.tv_sec * 1000000000LL + steady.tv_nsec;
    if (ns >= atomic_load(&nextReadNs)) {
        atomic_store(&nextReadNs, ns + 50000000LL);
        const char *path = getenv("CORVANE_CLOCK_OFFSET_FILE");
        const int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
        if (fd >= 0) {
            char text[32] = { 0 };
            const ssize_t got = read(fd, text, sizeof text - 1);
            close(fd);
            if (got > 0)
                atomic_store(&offsetSeconds, strtoll(text, NULL, 10));
        }
    }
    return atomic_load(&offsetSeconds);
}

int clock_gettime(clockid_t clock, struct timespec *at)
{
    const int result = realClock(clock, at);
    if (result == 0
        && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI))
        at->tv_sec += offsetNow();
    return result;
}

int gettimeofday(struct timeval *restrict tv, void *restrict tz)
{
    (void)tz;
    struct timespec at;
    const int result = clock_gettime(CLOCK_REALTIME, &at);
    if (result == 0) {
        tv->tv_sec = at.tv_sec;
        tv->tv_usec = at.tv_nsec / 1000;
    }
    return result;
}

time_t time(time_t *out)
{
    struct timespec at;
    clock_gettime(CLOCK_REALTIME, &at);
    if (out)
        *out = at.tv_sec;
    return at.tv_sec;
}
