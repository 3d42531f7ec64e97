/* gmime_extract OUTDIR MAIL...
 *
 * The GMime 3 peer of `mimex extract`: parses each mail with GMime, walks
 * every part (into attached messages too) and writes the decoded content of
 * each part that has a file name or is not text into OUTDIR.  Names are
 * reduced to their last path component and made unique with "-N", as mimex
 * does, so that both tools write the same set of files.  Exit status 1 when
 * a mail could not be read or a part could not be written.
 */
#include <gmime/gmime.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

struct run {
    const char *outdir;
    unsigned unnamed;
    int failed;
};

/* The last path component of a name taken from a mail, or NULL when nothing
 * usable is left ("", ".", ".."). */
static const char *base_name(const char *name) {
    const char *slash = strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    if (*base == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) return NULL;
    return base;
}

/* Creates OUTDIR/name, or name-1, name-2 ... (before the extension) when it
 * exists; never opens an existing file. */
static int create_unique(const char *outdir, const char *name, char *path, size_t size) {
    const char *dot = strrchr(name, '.');
    int stem = dot && dot != name ? (int) (dot - name) : (int) strlen(name);
    const char *extension = name + stem;
    for (unsigned n = 0; n < 100000; ++n) {
        int length = n == 0 ? snprintf(path, size, "%s/%s", outdir, name)
                            : snprintf(path, size, "%s/%.*s-%u%s", outdir, stem, name, n, extension);
        if (length < 0 || (size_t) length >= size) return -1;
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

static void save_part(GMimePart *part, struct run *run) {
    GMimeDataWrapper *content = g_mime_part_get_content(part);
    if (content == NULL) return;
    char fallback[32];
    const char *name = NULL;
    const char *filename = g_mime_part_get_filename(part);
    if (filename != NULL) name = base_name(filename);
    if (name == NULL) {
        snprintf(fallback, sizeof fallback, "part-%u", ++run->unnamed);
        name = fallback;
    }
    char path[4096];
    int fd = create_unique(run->outdir, name, path, sizeof path);
    if (fd < 0) {
        fprintf(stderr, "gmime_extract: cannot create a file for '%s' in %s: %s\n", name,
                run->outdir, strerror(errno));
        run->failed = 1;
        return;
    }
    /* The stream owns fd.  No g_mime_stream_flush: on a file stream it is
     * fsync, which no other tool here does. */
    GMimeStream *out = g_mime_stream_fs_new(fd);
    if (g_mime_data_wrapper_write_to_stream(content, out) < 0 || g_mime_stream_close(out) < 0) {
        fprintf(stderr, "gmime_extract: cannot write %s\n", path);
        run->failed = 1;
    }
    g_object_unref(out);
}

static void visit(GMimeObject *parent, GMimeObject *object, gpointer data);

static void visit_message(GMimeMessage *message, struct run *run) {
    g_mime_message_foreach(message, visit, run);
}

static void visit(GMimeObject *parent, GMimeObject *object, gpointer data) {
    (void) parent;
    struct run *run = data;
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner != NULL) visit_message(inner, run);
        return;
    }
    if (!GMIME_IS_PART(object)) return; /* multiparts are walked by foreach */
    GMimePart *part = GMIME_PART(object);
    GMimeContentType *type = g_mime_object_get_content_type(object);
    int is_text = type != NULL && g_mime_content_type_is_type(type, "text", "*");
    if (g_mime_part_get_filename(part) != NULL || !is_text) save_part(part, run);
}

static int extract(const char *path, struct run *run) {
    GError *error = NULL;
    GMimeStream *stream = g_mime_stream_fs_open(path, O_RDONLY, 0, &error);
    if (stream == NULL) {
        fprintf(stderr, "gmime_extract: %s: %s\n", path, error ? error->message : "cannot open");
        g_clear_error(&error);
        return 1;
    }
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
    int status = 0;
    if (message == NULL) {
        fprintf(stderr, "gmime_extract: %s: not a mail\n", path);
        status = 1;
    } else {
        visit_message(message, run);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return status;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: gmime_extract OUTDIR MAIL...\n", stderr);
        return 2;
    }
    g_mime_init();
    struct run run = {argv[1], 0, 0};
    int status = 0;
    for (int i = 2; i < argc; ++i) status |= extract(argv[i], &run);
    g_mime_shutdown();
    return status || run.failed;
}
