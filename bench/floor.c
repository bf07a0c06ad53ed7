// The floor under the page: start the stand-in and reap it as the server does, and nothing more.
// Usage: floor PROGRAM THREADS SECONDS; prints "spawns=N wall_s=W cpu_s=C" (CPU: self + children).
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Measures how many times a program can be started and reaped in a given time, and at what CPU
// cost. main turns SECONDS into one absolute deadline on the monotonic clock and starts the
// workers; each starts a child, waits for it and repeats until the deadline, then stores its count
// through the pointer it was given. main joins them and sums the counts. The program path and
// deadline are set before any worker starts and only read afterwards, so they need no lock.
extern char **environ;

static const char *program;
static struct timespec deadline;

static double seconds(const struct timespec *t) { return (double)t->tv_sec + (double)t->tv_nsec / 1e9; }

static double cpuSeconds(int who) {
    struct rusage usage;
    getrusage(who, &usage);
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static void *spawnLoop(void *countOut) {
    // The same file actions as the server's spawn: no inherited descriptors, stdio on /dev/null.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // File actions run in the child in the order added: descriptor 1 must already be /dev/null
    // when it is copied to 2.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char *argv[] = {"wg", "show", "mullvad", NULL};

    long count = 0;
    for (struct timespec now;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Checked only before a start, so a child under way at the deadline is still reaped and
        // counted.
        if (seconds(&now) >= seconds(&deadline)) break;
        pid_t pid;
        int status;
        // Waiting here keeps each worker to one child at a time. Any failure ends the whole
        // process, so no total is printed from a partly failed run.
        if (posix_spawn(&pid, program, &actions, NULL, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "floor: %s did not run and exit 0\n", program);
            exit(1);
        }
        ++count;
    }
    posix_spawn_file_actions_destroy(&actions);
    *(long *)countOut = count;
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: floor PROGRAM THREADS SECONDS\n");
        return 2;
    }
    program = argv[1];
    const int threads = atoi(argv[2]);
    const double duration = atof(argv[3]);
    // The negated range also turns away NaN, which atof can return; text that is no number gives 0
    // and is refused too.
    if (threads < 1 || threads > 256 || !(duration > 0 && duration <= 60)) {
        fprintf(stderr, "floor: THREADS must be 1-256 and SECONDS in (0, 60]\n");
        return 2;
    }

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const double until = seconds(&start) + duration;
    deadline.tv_sec = (time_t)until;
    // The fraction becomes nanoseconds: 103.25 gives 103 s and 250000000 ns.
    deadline.tv_nsec = (long)((until - (double)deadline.tv_sec) * 1e9);

    pthread_t workers[256];
    long counts[256] = {0};
    for (int i = 0; i < threads; ++i) pthread_create(&workers[i], NULL, spawnLoop, &counts[i]);
    long total = 0;
    for (int i = 0; i < threads; ++i) {
        pthread_join(workers[i], NULL);
        total += counts[i];
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    // RUSAGE_CHILDREN covers only children already waited for, which holds for all of them once
    // the workers are joined.
    printf("spawns=%ld wall_s=%.6f cpu_s=%.6f\n", total, seconds(&end) - seconds(&start),
           cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN));
    return 0;
}
