/* floor_files MAIL OUT COUNT
 *
 * The least work any extractor must do for one mail of COUNT small
 * attachments: read the mail once and create, write and close COUNT new
 * files in the directory OUT, the bytes of the mail shared out among them
 * in equal pieces (nothing is parsed nor decoded, so the content is not the
 * attachments', and the bytes written are a little more than theirs: a
 * floor for the tools it is compared with).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
        fprintf(stderr, "usage: floor_files MAIL OUT COUNT\n");
        return 2;
    }
    long count = atol(argv[3]);
    int in = open(argv[1], O_RDONLY);
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0 || count <= 0) {
        perror(argv[1]);
        return 1;
    }
    char *mail = malloc((size_t) info.st_size + 1);
    ssize_t got = mail ? read(in, mail, (size_t) info.st_size) : -1;
    close(in);
    if (got != info.st_size) {
        perror(argv[1]);
        return 1;
    }
    int out = open(argv[2], O_RDONLY | O_DIRECTORY);
    if (out < 0) {
        perror(argv[2]);
        return 1;
    }
    size_t piece = (size_t) info.st_size / (size_t) count;
    for (long n = 0; n < count; ++n) {
        char name[32];
        snprintf(name, sizeof name, "floor-%06ld.bin", n);
        int fd = openat(out, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || write_all(fd, mail + (size_t) n * piece, piece) != 0 || close(fd) != 0) {
            perror(name);
            return 1;
        }
    }
    free(mail);
    return 0;
}
