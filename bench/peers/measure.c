/* measure RESULT COMMAND [ARG...]
 *
 * Runs COMMAND and writes "SECONDS PEAK_KIB EXIT" to the file RESULT: the
 * wall time from before fork to after wait, the peak resident set of the
 * command, and its exit status (128 + N when signal N ended it).
 *
 * Linux carries the peak resident set of the process that calls exec over
 * into the new program, so a large parent (the Python script) would be
 * counted as the command's memory.  This small program is the parent
 * instead, and it forks rather than vforks, so the figure is the command's.
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: measure RESULT COMMAND [ARG...]\n", stderr);
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        perror("measure: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("measure: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double) (end.tv_sec - start.tv_sec) + (double) (end.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE *result = fopen(argv[1], "w");
    if (result == NULL || fprintf(result, "%.6f %ld %d\n", seconds, usage.ru_maxrss, code) < 0 ||
        fclose(result) != 0) {
        perror(argv[1]);
        return 2;
    }
    return 0;
}
