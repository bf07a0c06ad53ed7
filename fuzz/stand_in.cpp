// The stand-in wg and wg-quick that the request fuzzer's inputs run against, set up by each input.
#include "stand_in.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace wirelamp::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path root = "/run/wirelamp-fuzz";
const fs::path bin = root / "bin";
const fs::path state = root / "state";

// What the tools do, beyond playing the tunnel: the stand-in's mode for `wg-quick`, and what
// `wg show` prints while the tunnel is up (its own line, with a handshake just now, when none).
struct Act {
    const char* switchMode;
    const char* probeOutput;
};
constexpr std::array<Act, 4> acts{{
    {nullptr, nullptr},
    {"exit 1", nullptr},
    {"signal 9", nullptr},
    {nullptr, "k3bXC2ZDq6Vcs7oNRdQnCYWj8r6tUkl8dZ3JF6D9KCo=\t0\n"},
}};

void writeOrRemove(const fs::path& file, const char* text) {
    if (text)
        std::ofstream(file, std::ios::binary) << text;
    else
        fs::remove(file);
}

void setTunnel(bool up) {
    const fs::path interface = state / "up";
    if (!up) {
        ::unlink(interface.c_str());
        return;
    }
    const int fd = ::open(interface.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

void setToolsFound(bool found) {
    static std::optional<bool> current;
    if (current == found) return;
    current = found;
    ::setenv("PATH", found ? bin.c_str() : "", 1);
}

void setAct(std::size_t act) {
    static std::optional<std::size_t> current;
    if (current == act) return;
    current = act;
    writeOrRemove(state / "wg-quick.mode", acts[act].switchMode);
    writeOrRemove(state / "wg.output", acts[act].probeOutput);
}

}  // namespace

void installStandIn() {
    fs::create_directories(bin);
    fs::create_directories(state);
    // Called by the name it is run as, which is what it plays.
    for (const char* tool : {"wg", "wg-quick"}) fs::create_symlink(STAND_IN_BINARY, bin / tool);
    // Its record of every run, which only a test reads: here it would only grow.
    for (const char* record : {"calls", "fds", "signals"}) fs::create_symlink("/dev/null", state / record);
    ::setenv("WIRELAMP_FAKE_DIR", state.c_str(), 1);
    setToolsFound(false);
}

std::string_view stageStandIn(std::string_view input) {
    const bool scripted = !input.empty() && static_cast<unsigned char>(input.front()) < 8;
    setToolsFound(scripted);
    if (!scripted) return input;
    const auto script = static_cast<unsigned char>(input.front());
    setTunnel((script & 1) != 0);
    setAct(script >> 1);
    return input.substr(1);
}

}  // namespace wirelamp::fuzz
