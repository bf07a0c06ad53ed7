// The fastest stand-in for wg and wg-quick: a static program that prints what `wg show mullvad
// latest-handshakes` prints for a provider's one peer (a handshake long ago), then exits 0.
// Built without a C library (x86-64 Linux), so exec has nothing to load or initialise.
static const char line[] = "k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9KCo=\t1767225600\n";

__attribute__((noreturn)) void _start(void) {
    long written;
    __asm__ volatile("syscall"
                     : "=a"(written)
                     : "a"(1 /* write */), "D"(1), "S"(line), "d"(sizeof line - 1)
                     : "rcx", "r11", "memory");
    (void)written;
    __asm__ volatile("syscall" : : "a"(231 /* exit_group */), "D"(0) : "memory");
    __builtin_unreachable();
}
