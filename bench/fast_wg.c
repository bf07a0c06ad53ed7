// The fastest stand-in for wg and wg-quick: a static program that prints what `wg show mullvad
// latest-handshakes` prints for a provider's one peer (a handshake long ago), then exits 0.
// Built without a C library (x86-64 Linux), so exec has nothing to load or initialise.
// -DRUN_NS=2000000 makes it take 2 ms first, as the real `wg show` does on a board.
#ifndef RUN_NS
#define RUN_NS 0
#endif

static const char line[] = "k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9KCo=\t1767225600\n";
// Static, as is all it uses: _start gets no aligned stack frame to build one on.
static const long pause[2] = {RUN_NS / 1000000000L, RUN_NS % 1000000000L};

static long call3(long number, long a, long b, long c) {
    long result;
    __asm__ volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

__attribute__((noreturn)) void _start(void) {
    if (RUN_NS > 0) call3(35 /* nanosleep */, (long)pause, 0, 0);
    call3(1 /* write */, 1, (long)line, sizeof line - 1);
    call3(231 /* exit_group */, 0, 0, 0);
    __builtin_unreachable();
}
