/* floor_large MAIL OUT SIZE
 *
 * The least work any extractor must do for a mail of one large attachment
 * of SIZE bytes: read the mail once, from start to end, and write SIZE bytes
 * once into a new file OUT, in step with the reading, as a streaming decoder
 * would.  Nothing is decoded (the bytes written are the ones just read, so
 * their content is not the attachment's), so its time is a floor for the
 * tools it is compared with: below it lies only what the machine's copy of
 * the file (cp) does without a pass through user memory.  Reads and writes
 * are 128 KiB, the size the system's own cat and cp read with.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 128 * 1024 };

static int write_all(int fd, const char *data, size_t count) {
    while (count > 0) {
        ssize_t put = write(fd, data, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return -1;
        data += put;
        count -= (size_t) put;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fputs("usage: floor_large MAIL OUT SIZE\n", stderr);
        return 2;
    }
    unsigned long long size = strtoull(argv[3], NULL, 10);
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0) {
        fprintf(stderr, "floor_large: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        fprintf(stderr, "floor_large: %s: %s\n", argv[2], strerror(errno));
        return 1;
    }
    static char buffer[kBlock];
    unsigned long long mail = (unsigned long long) info.st_size, read_so_far = 0, written = 0;
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fprintf(stderr, "floor_large: %s: %s\n", argv[1], strerror(errno));
            return 1;
        }
        read_so_far += (unsigned long long) got;
        /* The output keeps pace with the input: as much of SIZE as the
         * share of the mail read so far, all of it at the end. */
        unsigned long long due = got == 0 || read_so_far >= mail
                                     ? size
                                     : (unsigned long long) ((double) size * read_so_far / mail);
        if (due > size) due = size;
        while (written < due) {
            size_t piece = due - written < sizeof buffer ? (size_t) (due - written) : sizeof buffer;
            if (write_all(out, buffer, piece) != 0) {
                fprintf(stderr, "floor_large: %s: %s\n", argv[2], strerror(errno));
                return 1;
            }
            written += piece;
        }
        if (got == 0) break;
    }
    if (close(out) != 0 || close(in) != 0) return 1;
    return 0;
}
