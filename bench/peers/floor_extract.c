/* floor_extract OUTDIR MAIL...
 *
 * The least work any extractor must do for a mail of one base64 attachment:
 * open the mail, read it, decode the attachment, create the output file,
 * write it, close both.  No MIME parsing beyond finding the one base64 body
 * of the generated small mails (the body after the first
 * "Content-Transfer-Encoding: base64" header, up to the next line that starts
 * with "--"), so its time is a floor for the tools it is compared with.
 * Output files are OUTDIR/NNNNNN.bin in the order of the mails.
 */
#define _GNU_SOURCE /* memmem */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: floor_extract OUTDIR MAIL...\n", stderr);
        return 2;
    }
    init_table();
    char *text = NULL;
    size_t capacity = 0;
    unsigned char *decoded = NULL;
    size_t decoded_capacity = 0;
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        int in = open(argv[i], O_RDONLY | O_CLOEXEC);
        size_t length = 0;
        if (in < 0 || read_all(in, &text, &capacity, &length) < 0) {
            fprintf(stderr, "floor_extract: %s: %s\n", argv[i], strerror(errno));
            if (in >= 0) close(in);
            status = 1;
            continue;
        }
        close(in);
        static const char header[] = "Content-Transfer-Encoding: base64\n";
        const char *found = memmem(text, length, header, sizeof header - 1);
        const char *body = found ? memmem(found, length - (size_t) (found - text), "\n\n", 2) : NULL;
        if (body == NULL) {
            fprintf(stderr, "floor_extract: %s: no base64 body\n", argv[i]);
            status = 1;
            continue;
        }
        body += 2;
        size_t body_length = length - (size_t) (body - text);
        if (body_length > decoded_capacity) {
            unsigned char *bigger = realloc(decoded, body_length);
            if (bigger == NULL) return 1;
            decoded = bigger;
            decoded_capacity = body_length;
        }
        size_t size = decode_body(body, body_length, decoded);
        char path[4096];
        snprintf(path, sizeof path, "%s/%06d.bin", argv[1], i - 1);
        int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0 || write(out, decoded, size) != (ssize_t) size) {
            fprintf(stderr, "floor_extract: %s: %s\n", path, strerror(errno));
            status = 1;
        }
        if (out >= 0 && close(out) < 0) status = 1;
    }
    free(text);
    free(decoded);
    return status;
}
