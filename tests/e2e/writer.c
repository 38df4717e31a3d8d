/* A writer for the end-to-end tests: flips the first and the last byte of a
 * file one way or another, optionally puts its access and modification times
 * back, and closes it.
 *
 *   writer write|map|map-read|aio PATH [keep-times]
 *
 * write     pwrite(2)
 * map       stores through a shared writable mapping
 * map-read  the same, after reading both bytes through the mapping (on tmpfs
 *           the read fault maps the page writable, and the store then moves
 *           no time at all)
 * aio       Linux AIO: io_submit(2), through the raw system calls
 *
 *   writer under-way MODE tick|MILLISECONDS PATH REPORT STAMP COMMAND...
 *
 * The same flip by MODE while COMMAND reads PATH, within the tick of the
 * coarse clock (or the file system's unit of time, MILLISECONDS long: 1000
 * for whole seconds, 2000 for FAT, 10 for exFAT) of the file's last change
 * where the program lets it. COMMAND runs the program under strace, which
 * stops it (SIGSTOP) after its first read of PATH: the flip is made while it
 * is stopped, and never comes too late. COMMAND starts in the second half of
 * a unit; a write lease holds the program's open of PATH; once a tick (unit)
 * has begun, the first byte is rewritten with its own value, which moves the
 * change time into it, and the lease let go; the bytes are flipped as soon
 * as the program has read 2 MiB and let go on, the file kept open until
 * COMMAND ends: no start of a program lies between the rewrite and the flip.
 * A lease the kernel took away before the rewrite (lease-break-time too short
 * for the wait) fails the writer, as does a program that ends before it has
 * read 2 MiB. Writes to REPORT whether the flip gave the file another change
 * time than the rewrite, "moved" or "same", and exits with COMMAND's status.
 *
 * STAMP, unless it is "-", is a file on a file system with fine-grained
 * change times (tmpfs): there the rewrite comes when the fine clock leads the
 * coarse one the most it is seen to (into a later unit than the coarse
 * clock's, or by more than clock_getres for a tick), right after STAMP got a fine-grained
 * change time (a write, a stat, a write). Since Linux 6.13 no coarse stamp on
 * any file system is earlier than the latest fine-grained one, so the rewrite
 * gets a change time ahead of the coarse clock.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int fail(const char *what)
{
    perror(what);
    return 1;
}

static int flip_by_write(int fd, off_t size)
{
    const off_t offsets[] = {0, size - 1};
    for (int i = 0; i < 2; ++i) {
        unsigned char byte;
        if (pread(fd, &byte, 1, offsets[i]) != 1) {
            return fail("pread");
        }
        byte ^= 0xFF;
        if (pwrite(fd, &byte, 1, offsets[i]) != 1) {
            return fail("pwrite");
        }
    }
    return 0;
}

static int flip_by_mapping(int fd, off_t size, int read_first)
{
    volatile unsigned char *mapped = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        return fail("mmap");
    }
    unsigned char first, last;
    if (read_first) {
        first = mapped[0];
        last = mapped[size - 1];
    } else if (pread(fd, &first, 1, 0) != 1 || pread(fd, &last, 1, size - 1) != 1) {
        return fail("pread");
    }
    mapped[0] = (unsigned char)(first ^ 0xFF);
    mapped[size - 1] = (unsigned char)(last ^ 0xFF);
    return munmap((void *)mapped, (size_t)size) == 0 ? 0 : fail("munmap");
}

/* Through `context`, set up beforehand: setting one up and ending it takes
 * tens of milliseconds. */
static int flip_by_aio(int fd, off_t size, aio_context_t context)
{
    unsigned char bytes[2];
    if (pread(fd, &bytes[0], 1, 0) != 1 || pread(fd, &bytes[1], 1, size - 1) != 1) {
        return fail("pread");
    }
    struct iocb blocks[2];
    struct iocb *list[2];
    for (int i = 0; i < 2; ++i) {
        bytes[i] ^= 0xFF;
        memset(&blocks[i], 0, sizeof blocks[i]);
        blocks[i].aio_lio_opcode = IOCB_CMD_PWRITE;
        blocks[i].aio_fildes = (uint32_t)fd;
        blocks[i].aio_buf = (uint64_t)(uintptr_t)&bytes[i];
        blocks[i].aio_nbytes = 1;
        blocks[i].aio_offset = i == 0 ? 0 : size - 1;
        list[i] = &blocks[i];
    }
    if (syscall(SYS_io_submit, context, 2L, list) != 2) {
        return fail("io_submit");
    }
    struct io_event events[2];
    long done = 0;
    while (done < 2) {
        const long got = syscall(SYS_io_getevents, context, 1L, 2L - done, events, NULL);
        if (got < 0) {
            return fail("io_getevents");
        }
        for (long i = 0; i < got; ++i) {
            if (events[i].res != 1) {
                fprintf(stderr, "io_submit: a write of %lld bytes\n", (long long)events[i].res);
                return 1;
            }
        }
        done += got;
    }
    return 0;
}

static int flip(const char *mode, int fd, off_t size, aio_context_t context)
{
    if (strcmp(mode, "write") == 0) {
        return flip_by_write(fd, size);
    }
    if (strcmp(mode, "map") == 0 || strcmp(mode, "map-read") == 0) {
        return flip_by_mapping(fd, size, strcmp(mode, "map-read") == 0);
    }
    if (strcmp(mode, "aio") == 0) {
        return flip_by_aio(fd, size, context);
    }
    fprintf(stderr, "writer: no mode %s\n", mode);
    return 2;
}

/* An AIO context for mode aio (0 for the others), or -1. */
static long long context_for(const char *mode)
{
    aio_context_t context = 0;
    if (strcmp(mode, "aio") == 0 && syscall(SYS_io_setup, 2, &context) != 0) {
        fail("io_setup");
        return -1;
    }
    return (long long)context;
}

static int end_context(aio_context_t context)
{
    return context == 0 || syscall(SYS_io_destroy, context) == 0 ? 0 : fail("io_destroy");
}

/* The offset of `pid`'s descriptor for the file of `file`, or -1 while it
 * has none. */
static long long offset_in(pid_t pid, const struct stat *file)
{
    for (int fd = 3; fd < 16; ++fd) {
        char path[64];
        struct stat status;
        snprintf(path, sizeof path, "/proc/%d/fd/%d", (int)pid, fd);
        if (stat(path, &status) != 0 || status.st_dev != file->st_dev || status.st_ino != file->st_ino) {
            continue;
        }
        snprintf(path, sizeof path, "/proc/%d/fdinfo/%d", (int)pid, fd);
        FILE *info = fopen(path, "r");
        long long offset = -1;
        if (info != NULL) {
            if (fscanf(info, "pos: %lld", &offset) != 1) {
                offset = -1;
            }
            fclose(info);
        }
        return offset;
    }
    return -1;
}

/* The program COMMAND runs under strace: the tracer's child, once it has
 * one, or 0. */
static pid_t program_under(pid_t tracer)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)tracer, (int)tracer);
    FILE *children = fopen(path, "r");
    int pid = 0;
    if (children != NULL) {
        if (fscanf(children, "%d", &pid) != 1) {
            pid = 0;
        }
        fclose(children);
    }
    return (pid_t)pid;
}

static long long nanoseconds(const struct timespec *time)
{
    return (long long)time->tv_sec * 1000000000LL + time->tv_nsec;
}

/* The unit of `unit` nanoseconds (0: the tick, each reading its own) that
 * holds `time`. */
static long long unit_of(const struct timespec *time, long long unit)
{
    return unit == 0 ? nanoseconds(time) : nanoseconds(time) / unit;
}

/* Waits for the second half of the current unit of `unit` nanoseconds. */
static void wait_for_the_second_half(long long unit)
{
    struct timespec now;
    do {
        clock_gettime(CLOCK_REALTIME, &now);
    } while (nanoseconds(&now) % unit < unit / 2);
}

static void wait_for_a_new_tick(long long unit)
{
    struct timespec start, now;
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    do {
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (unit_of(&now, unit) == unit_of(&start, unit));
}

/* Waits until the fine clock leads the coarse one into another unit (or, for
 * the tick, by more than its resolution, for a second at most), then gives
 * `stamp` a fine-grained change time. */
static int stamp_ahead_of_the_coarse_clock(const char *stamp, long long unit)
{
    const int fd = open(stamp, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct timespec resolution, start, coarse, fine;
    if (fd < 0 || clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) {
        return fail(stamp);
    }
    clock_gettime(CLOCK_REALTIME, &start);
    do {
        clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
        clock_gettime(CLOCK_REALTIME, &fine);
    } while (unit != 0 ? unit_of(&fine, unit) == unit_of(&coarse, unit)
                       : nanoseconds(&fine) - nanoseconds(&coarse) <= nanoseconds(&resolution) &&
                                 nanoseconds(&fine) - nanoseconds(&start) < 1000000000LL);
    struct stat status;
    if (write(fd, "x", 1) != 1 || fstat(fd, &status) != 0 || write(fd, "x", 1) != 1) {
        return fail(stamp);
    }
    return close(fd) == 0 ? 0 : fail(stamp);
}

/* Ends COMMAND, which may be stopped, for a reason that fails the writer. */
static int give_up(pid_t child, pid_t program, const char *why)
{
    fprintf(stderr, "writer: %s\n", why);
    if (program != 0) {
        kill(program, SIGKILL);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    return 1;
}

static int flip_under_way(int argc, char **argv)
{
    const long long unit = strcmp(argv[3], "tick") == 0 ? 0 : atoll(argv[3]) * 1000000LL;
    if (argc < 8 || (strcmp(argv[3], "tick") != 0 && unit <= 0)) {
        fprintf(stderr, "usage: writer under-way MODE tick|MILLISECONDS PATH REPORT STAMP COMMAND...\n");
        return 2;
    }
    const char *stamp = strcmp(argv[6], "-") == 0 ? NULL : argv[6];
    const int fd = open(argv[4], O_RDWR | O_CLOEXEC);
    struct stat before;
    unsigned char first;
    if (fd < 0 || fstat(fd, &before) != 0 || pread(fd, &first, 1, 0) != 1) {
        return fail(argv[4]);
    }
    const long long context = context_for(argv[2]);
    if (context < 0) {
        return 1;
    }
    /* Its break is seen by asking, not by the signal. */
    signal(SIGIO, SIG_IGN);
    if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        return fail("F_SETLEASE");
    }
    /* The lease holds the program's open until the next unit begins: in the
     * second half of this one, that is half a unit at most (a second for
     * FAT), where a lease-break-time lowered to a second elsewhere doesn't
     * take it from a unit of a second. */
    if (unit != 0) {
        wait_for_the_second_half(unit);
    }
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[7], &argv[7]);
        _exit(fail(argv[7]));
    }
    int status = 0;
    pid_t ended = 0;
    while (ended == 0 && fcntl(fd, F_GETLEASE) == F_WRLCK) {
        ended = waitpid(child, &status, WNOHANG);
    }
    const pid_t program = program_under(child);
    /* The stamp's wait ends where a tick (unit) begins, too. */
    if (stamp == NULL) {
        wait_for_a_new_tick(unit);
    } else if (stamp_ahead_of_the_coarse_clock(stamp, unit) != 0) {
        return give_up(child, program, "the stamp failed");
    }
    if (program == 0 || offset_in(program, &before) >= 0) {
        return give_up(child, program, "the program opened the file before the rewrite: the kernel took the lease away");
    }
    struct stat touched;
    if (pwrite(fd, &first, 1, 0) != 1 || fstat(fd, &touched) != 0 || fcntl(fd, F_SETLEASE, F_UNLCK) != 0) {
        return fail("pwrite");
    }
    const long long paused_at = 2 * 1024 * 1024;
    while (ended == 0 && offset_in(program, &before) < paused_at) {
        ended = waitpid(child, &status, WNOHANG);
    }
    if (ended != 0) {
        fprintf(stderr, "writer: the program ended before it had read 2 MiB\n");
        return 1;
    }
    struct stat flipped;
    if (flip(argv[2], fd, before.st_size, (aio_context_t)context) != 0 || fstat(fd, &flipped) != 0) {
        return give_up(child, program, "the flip failed");
    }
    /* strace stops the program as its read returns, before it runs on: a
     * SIGCONT sent before the stop is lost, so it is sent until the program
     * reads on (or closes the file). */
    while (ended == 0 && offset_in(program, &before) == paused_at) {
        kill(program, SIGCONT);
        usleep(1000);
        ended = waitpid(child, &status, WNOHANG);
    }
    if ((ended == 0 && waitpid(child, &status, 0) != child) || end_context((aio_context_t)context) != 0) {
        return fail("waitpid");
    }
    FILE *report = fopen(argv[5], "w");
    const int moved = flipped.st_ctim.tv_sec != touched.st_ctim.tv_sec ||
                      flipped.st_ctim.tv_nsec != touched.st_ctim.tv_nsec;
    if (report == NULL || fputs(moved ? "moved" : "same", report) < 0 || fclose(report) != 0) {
        return fail(argv[5]);
    }
    close(fd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "under-way") == 0) {
        return flip_under_way(argc, argv);
    }
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "keep-times") != 0)) {
        fprintf(stderr, "usage: writer write|map|map-read|aio PATH [keep-times]\n");
        return 2;
    }
    const char *mode = argv[1];
    const int fd = open(argv[2], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return fail("open");
    }
    struct stat before;
    if (fstat(fd, &before) != 0 || before.st_size == 0) {
        return fail("fstat");
    }
    const long long context = context_for(mode);
    if (context < 0) {
        return 1;
    }
    int status = flip(mode, fd, before.st_size, (aio_context_t)context);
    if (end_context((aio_context_t)context) != 0) {
        status = 1;
    }
    if (status == 0 && argc == 4) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (futimens(fd, times) != 0) {
            status = fail("futimens");
        }
    }
    if (close(fd) != 0 && status == 0) {
        status = fail("close");
    }
    return status;
}
