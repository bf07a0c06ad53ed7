// Faults libfiu cannot inject, for the soak: preloaded into the service, it makes accept4,
// epoll_ctl and posix_spawn fail as they do short of descriptors or memory, and cuts sendmsg short.
//
// $WIRELAMP_SOAK_FAULTS names a file whose first four bytes, read on every call, are the chance of
// a fault in millionths; the soak rewrites them to switch faults on and off.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>

namespace {

const volatile std::uint32_t* chance = nullptr;

// Maps the control file, and keeps the faults to this process: the tools it starts run clean.
__attribute__((constructor)) void setUp() {
    if (const char* path = std::getenv("WIRELAMP_SOAK_FAULTS")) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            void* mapped = ::mmap(nullptr, sizeof(std::uint32_t), PROT_READ, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) chance = static_cast<const volatile std::uint32_t*>(mapped);
            ::close(fd);
        }
    }
    ::unsetenv("LD_PRELOAD");
}

std::uint32_t draw(std::uint32_t below) {
    thread_local std::minstd_rand random(static_cast<std::uint32_t>(::gettid()));
    return static_cast<std::uint32_t>(random() % below);
}

bool fault() { return chance != nullptr && *chance != 0 && draw(1000000) < *chance; }

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int pick(std::initializer_list<int> errors) { return *(errors.begin() + draw(static_cast<std::uint32_t>(errors.size()))); }

}  // namespace

extern "C" {

int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    static const auto next = real<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
    if (fault()) {
        errno = pick({EMFILE, ENFILE, ENOBUFS, ENOMEM});
        return -1;
    }
    return next(fd, address, length, flags);
}

int epoll_ctl(int epoll, int operation, int fd, epoll_event* event) noexcept {
    static const auto next = real<int (*)(int, int, int, epoll_event*)>("epoll_ctl");
    if (operation == EPOLL_CTL_ADD && fault()) {
        errno = pick({ENOSPC, ENOMEM});
        return -1;
    }
    return next(epoll, operation, fd, event);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    static const auto next = real<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                          const posix_spawnattr_t*, char* const[], char* const[])>("posix_spawn");
    if (fault()) return pick({EAGAIN, ENOMEM});
    return next(pid, path, actions, attributes, argv, envp);
}

// A short write: only part of what was offered goes out, as when the socket's buffer is nearly full.
ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    static const auto next = real<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
    std::size_t total = 0;
    for (std::size_t i = 0; i < message->msg_iovlen; ++i) total += message->msg_iov[i].iov_len;
    if (total < 2 || message->msg_iovlen > 16 || !fault()) return next(fd, message, flags);
    iovec shorter[16];
    msghdr cut = *message;
    cut.msg_iov = shorter;
    cut.msg_iovlen = 0;
    for (std::size_t left = 1 + draw(static_cast<std::uint32_t>(total - 1)), i = 0; left > 0; ++i) {
        const std::size_t taken = std::min(left, message->msg_iov[i].iov_len);
        shorter[cut.msg_iovlen++] = {message->msg_iov[i].iov_base, taken};
        left -= taken;
    }
    return next(fd, &cut, flags);
}

}  // extern "C"
