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
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

static int flip_by_aio(int fd, off_t size)
{
    aio_context_t context = 0;
    if (syscall(SYS_io_setup, 2, &context) != 0) {
        return fail("io_setup");
    }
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
    return syscall(SYS_io_destroy, context) == 0 ? 0 : fail("io_destroy");
}

int main(int argc, char **argv)
{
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
    int status;
    if (strcmp(mode, "write") == 0) {
        status = flip_by_write(fd, before.st_size);
    } else if (strcmp(mode, "map") == 0 || strcmp(mode, "map-read") == 0) {
        status = flip_by_mapping(fd, before.st_size, strcmp(mode, "map-read") == 0);
    } else if (strcmp(mode, "aio") == 0) {
        status = flip_by_aio(fd, before.st_size);
    } else {
        fprintf(stderr, "writer: no mode %s\n", mode);
        return 2;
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
