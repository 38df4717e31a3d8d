/* A FUSE file system for the end-to-end tests whose server changes a file
 * while it is read, as a network-backed one sees a change made elsewhere:
 * behind the mount, through no open on this machine; and where a file's
 * close fails, as a network file system reports at the close a write it
 * could not store.
 *
 *   fuse_file CONTENT MOUNTPOINT [FUSE OPTIONS...]
 *
 * Serves four files, each with the bytes of the file CONTENT, old times and
 * owned by root:
 *
 * still    never changes
 * ctime    once a read reaches a quarter of the file, its first and last byte
 *          are flipped, and its change time moves on by a second
 * quiet    the same flip, with no time moved
 * written  changes only by what is written to it, each write moving its
 *          modification and change time to the server's clock; read and
 *          written through this machine's page cache, so a store through a
 *          mapping reaches the server only once the page is written back
 *
 * The first three are read-only, and each open starts them afresh, as a
 * read-only open does the last one. Reads of the first three bypass the page
 * cache, and attributes are never cached, so every read and stat reaches the
 * server.
 *
 * And one empty file anyone may write, owned by root:
 *
 * unstored  takes every write, straight to the server, and keeps none; each
 *           close fails with EIO
 */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

/* 2001-09-09: a change time no clock of this machine reads as recent. */
#define OLD_TIME 1000000000
#define UNSTORED "/unstored"

struct served {
    const char *name;
    int changes;
    int moves_change_time;
    int writable;
    unsigned char *bytes;
    int flipped;
    struct timespec modified;
    struct timespec changed;
};

static struct served files[] = {{"/still", 0, 0, 0, NULL, 0, {OLD_TIME, 0}, {OLD_TIME, 0}},
                                {"/ctime", 1, 1, 0, NULL, 0, {OLD_TIME, 0}, {OLD_TIME, 0}},
                                {"/quiet", 1, 0, 0, NULL, 0, {OLD_TIME, 0}, {OLD_TIME, 0}},
                                {"/written", 0, 0, 1, NULL, 0, {OLD_TIME, 0}, {OLD_TIME, 0}}};
static unsigned char *content;
static off_t size;

static struct served *find(const char *path)
{
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        if (strcmp(path, files[i].name) == 0) {
            return &files[i];
        }
    }
    return NULL;
}

static void *on_init(struct fuse_conn_info *connection, struct fuse_config *config)
{
    (void)connection;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    return NULL;
}

static int on_getattr(const char *path, struct stat *status, struct fuse_file_info *info)
{
    (void)info;
    memset(status, 0, sizeof *status);
    if (strcmp(path, "/") == 0) {
        status->st_mode = S_IFDIR | 0755;
        status->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, UNSTORED) == 0) {
        status->st_mode = S_IFREG | 0666;
        status->st_nlink = 1;
        return 0;
    }
    const struct served *file = find(path);
    if (file == NULL) {
        return -ENOENT;
    }
    status->st_mode = S_IFREG | 0644;
    status->st_nlink = 1;
    status->st_size = size;
    status->st_blocks = (size + 511) / 512;
    status->st_atim.tv_sec = OLD_TIME;
    status->st_mtim = file->modified;
    status->st_ctim = file->changed;
    return 0;
}

static int on_open(const char *path, struct fuse_file_info *info)
{
    if (strcmp(path, UNSTORED) == 0) {
        info->direct_io = 1;
        return 0;
    }
    struct served *file = find(path);
    if (file == NULL) {
        return -ENOENT;
    }
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
        return file->writable ? 0 : -EACCES;
    }
    memcpy(file->bytes, content, (size_t)size);
    file->flipped = 0;
    file->modified = file->changed = (struct timespec){OLD_TIME, 0};
    info->direct_io = !file->writable;
    return 0;
}

static int on_read(const char *path, char *buffer, size_t count, off_t offset, struct fuse_file_info *info)
{
    (void)info;
    struct served *file = find(path);
    if (file == NULL) {
        return -ENOENT;
    }
    if (file->changes && !file->flipped && offset >= size / 4) {
        file->bytes[0] ^= 0xFF;
        file->bytes[size - 1] ^= 0xFF;
        file->flipped = 1;
        file->changed.tv_sec += file->moves_change_time;
    }
    if (offset >= size) {
        return 0;
    }
    if ((off_t)count > size - offset) {
        count = (size_t)(size - offset);
    }
    memcpy(buffer, file->bytes + offset, count);
    return (int)count;
}

static int on_write(const char *path, const char *buffer, size_t count, off_t offset, struct fuse_file_info *info)
{
    (void)info;
    if (strcmp(path, UNSTORED) == 0) {
        return (int)count;
    }
    struct served *file = find(path);
    if (file == NULL) {
        return -ENOENT;
    }
    if (!file->writable || offset < 0 || offset > size || (off_t)count > size - offset) {
        return -EIO;
    }
    memcpy(file->bytes + offset, buffer, count);
    clock_gettime(CLOCK_REALTIME, &file->modified);
    file->changed = file->modified;
    return (int)count;
}

/* An open with O_TRUNC. */
static int on_truncate(const char *path, off_t length, struct fuse_file_info *info)
{
    (void)length;
    (void)info;
    return strcmp(path, UNSTORED) == 0 ? 0 : -EACCES;
}

/* Called at every close of a descriptor; its error is what close returns. */
static int on_flush(const char *path, struct fuse_file_info *info)
{
    (void)info;
    return strcmp(path, UNSTORED) == 0 ? -EIO : 0;
}

static const struct fuse_operations operations = {
    .init = on_init,
    .getattr = on_getattr,
    .open = on_open,
    .read = on_read,
    .write = on_write,
    .truncate = on_truncate,
    .flush = on_flush,
};

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: fuse_file CONTENT MOUNTPOINT [FUSE OPTIONS...]\n");
        return 2;
    }
    FILE *source = fopen(argv[1], "rb");
    if (source == NULL || fseeko(source, 0, SEEK_END) != 0 || (size = ftello(source)) <= 0 ||
        fseeko(source, 0, SEEK_SET) != 0) {
        perror(argv[1]);
        return 1;
    }
    content = malloc((size_t)size);
    if (content == NULL || fread(content, 1, (size_t)size, source) != (size_t)size) {
        perror(argv[1]);
        return 1;
    }
    fclose(source);
    for (size_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        files[i].bytes = malloc((size_t)size);
        if (files[i].bytes == NULL) {
            perror("malloc");
            return 1;
        }
        memcpy(files[i].bytes, content, (size_t)size);
    }
    argv[1] = argv[0];
    return fuse_main(argc - 1, argv + 1, &operations, NULL);
}
