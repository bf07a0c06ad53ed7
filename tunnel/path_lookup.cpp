// Finding a tool through PATH, refusing what lies under a relative entry.
#include "tunnel/path_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wirelamp::tunnel {
namespace {

bool isExecutableFile(const std::string& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

boost::system::result<std::string, ToolFailure> lookPath(std::string_view name,
                                                         std::optional<std::string_view> path) {
    const std::string_view list = path.value_or("");
    // An unset or empty PATH names no directory at all; otherwise every piece between
    // colons is an entry, and an empty one stands for the current directory.
    for (std::size_t start = 0; !list.empty();) {
        const std::size_t end = list.find(':', start);
        std::string_view entry = list.substr(start, end - start);
        if (entry.empty()) entry = ".";

        std::string candidate(entry);
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (isExecutableFile(candidate)) {
            // What a relative entry finds depends on the working directory, which someone else
            // may control: refuse it rather than go on to later entries.
            if (entry.front() != '/')
                return {boost::system::in_place_error, FoundUnderRelativeEntry{std::string(name)}};
            return {boost::system::in_place_value, std::move(candidate)};
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return {boost::system::in_place_error, NotFound{std::string(name)}};
}

}  // namespace wirelamp::tunnel
