// The fastest stand-in for wg and wg-quick: a static program that only exits 0.
// Built without a C library (x86-64 Linux), so exec has nothing to load or initialise.
__attribute__((noreturn)) void _start(void) {
    __asm__ volatile("syscall" : : "a"(231 /* exit_group */), "D"(0) : "memory");
    __builtin_unreachable();
}
