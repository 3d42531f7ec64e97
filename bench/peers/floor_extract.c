/* floor_extract OUTDIR MAIL...
 * floor_extract -j THREADS OUTDIR MAIL...
 *
 * The least work any extractor must do for a mail of one base64 attachment:
 * open the mail, read it, decode the attachment, create the output file,
 * write it, close both.  No MIME parsing beyond finding the one base64 body
 * of the generated small mails (the body after the first
 * "Content-Transfer-Encoding: base64" header, up to the next line that starts
 * with "--"), so its time is a floor for the tools it is compared with.
 * Output files are OUTDIR/NNNNNN.bin in the order of the mails.
 *
 * With -j, THREADS threads take the mails in turn, and each part is written
 * as an extractor that decodes into a work file before it knows the part's
 * final name must write it: created in the thread's own work directory
 * (OUTDIR/.floor-N), written, closed, linked to its name in OUTDIR and its
 * work name removed.  All parts land in the one OUTDIR, so its time is the
 * floor of many threads that place their parts in one directory.
 */
#define _GNU_SOURCE /* memmem */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static signed char decode_table[256];

static void init_table(void) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    memset(decode_table, -1, sizeof decode_table);
    for (int i = 0; i < 64; ++i) decode_table[(unsigned char) alphabet[i]] = (signed char) i;
}

/* Decodes base64 from text[0, length) into out up to a line starting with
 * "--"; line ends, blanks and pads are skipped.  Returns the bytes written. */
static size_t decode_body(const char *text, size_t length, unsigned char *out) {
    size_t written = 0;
    unsigned accumulator = 0;
    int bits = 0;
    int line_start = 1;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char) text[i];
        if (line_start && c == '-' && i + 1 < length && text[i + 1] == '-') break;
        line_start = c == '\n';
        int value = decode_table[c];
        if (value < 0) continue;
        accumulator = (accumulator << 6) | (unsigned) value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = (unsigned char) (accumulator >> bits);
        }
    }
    return written;
}

static int read_all(int fd, char **buffer, size_t *capacity, size_t *length) {
    *length = 0;
    for (;;) {
        if (*length == *capacity) {
            size_t grown = *capacity ? *capacity * 2 : 1 << 16;
            char *bigger = realloc(*buffer, grown);
            if (bigger == NULL) return -1;
            *buffer = bigger;
            *capacity = grown;
        }
        ssize_t got = read(fd, *buffer + *length, *capacity - *length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return 0;
        *length += (size_t) got;
    }
}

/* What the threads share: the mails, where they go, the next one to take. */
static struct {
    const char *out;
    char **mails;
    int count;
    int link; /* through a work file and a link */
    atomic_int next;
    atomic_int failed;
} job;

/* Writes decoded[0, size) as part number (1-based) of the run. */
static int place(int thread, int number, const unsigned char *decoded, size_t size) {
    char path[4096], work[4096];
    snprintf(path, sizeof path, "%s/%06d.bin", job.out, number);
    if (job.link) snprintf(work, sizeof work, "%s/.floor-%d/%06d.bin", job.out, thread, number);
    const char *target = job.link ? work : path;
    int out = open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int ok = out >= 0 && write(out, decoded, size) == (ssize_t) size;
    if (out >= 0 && close(out) < 0) ok = 0;
    if (ok && job.link) ok = link(work, path) == 0 && unlink(work) == 0;
    if (!ok) fprintf(stderr, "floor_extract: %s: %s\n", target, strerror(errno));
    return ok ? 0 : 1;
}

static void *work_through(void *argument) {
    int thread = (int) (size_t) argument;
    char *text = NULL;
    size_t capacity = 0;
    unsigned char *decoded = NULL;
    size_t decoded_capacity = 0;
    int status = 0;
    for (int i; (i = atomic_fetch_add(&job.next, 1)) < job.count;) {
        const char *mail = job.mails[i];
        int in = open(mail, O_RDONLY | O_CLOEXEC);
        size_t length = 0;
        if (in < 0 || read_all(in, &text, &capacity, &length) < 0) {
            fprintf(stderr, "floor_extract: %s: %s\n", mail, strerror(errno));
            if (in >= 0) close(in);
            status = 1;
            continue;
        }
        close(in);
        static const char header[] = "Content-Transfer-Encoding: base64\n";
        const char *found = memmem(text, length, header, sizeof header - 1);
        const char *body = found ? memmem(found, length - (size_t) (found - text), "\n\n", 2) : NULL;
        if (body == NULL) {
            fprintf(stderr, "floor_extract: %s: no base64 body\n", mail);
            status = 1;
            continue;
        }
        body += 2;
        size_t body_length = length - (size_t) (body - text);
        if (body_length > decoded_capacity) {
            unsigned char *bigger = realloc(decoded, body_length);
            if (bigger == NULL) {
                status = 1;
                break;
            }
            decoded = bigger;
            decoded_capacity = body_length;
        }
        size_t size = decode_body(body, body_length, decoded);
        status |= place(thread, i + 1, decoded, size);
    }
    free(text);
    free(decoded);
    if (status) atomic_store(&job.failed, 1);
    return NULL;
}

int main(int argc, char **argv) {
    int threads = 1, first = 1;
    if (argc > 2 && strcmp(argv[1], "-j") == 0) {
        threads = atoi(argv[2]);
        job.link = 1;
        first = 3;
    }
    if (argc - first < 2 || threads < 1 || threads > 1024) {
        fputs("usage: floor_extract [-j THREADS] OUTDIR MAIL...\n", stderr);
        return 2;
    }
    init_table();
    job.out = argv[first];
    job.mails = argv + first + 1;
    job.count = argc - first - 1;
    if (!job.link) {
        work_through((void *) 0);
        return atomic_load(&job.failed);
    }
    pthread_t ids[1024];
    for (int t = 0; t < threads; ++t) {
        char work[4096];
        snprintf(work, sizeof work, "%s/.floor-%d", job.out, t);
        if (mkdir(work, 0700) != 0) {
            fprintf(stderr, "floor_extract: %s: %s\n", work, strerror(errno));
            return 1;
        }
    }
    for (int t = 0; t < threads; ++t)
        if (pthread_create(&ids[t], NULL, work_through, (void *) (size_t) t) != 0) return 1;
    for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
    for (int t = 0; t < threads; ++t) {
        char work[4096];
        snprintf(work, sizeof work, "%s/.floor-%d", job.out, t);
        if (rmdir(work) != 0) atomic_store(&job.failed, 1);
    }
    return atomic_load(&job.failed);
}
