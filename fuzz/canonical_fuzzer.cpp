// Any path, and any target, through the canonical path and the redirect built from it.
#include "http/target.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void checkCanonical(std::string_view path) {
    const std::string canonical = wirelamp::http::canonicalPath(path);
    check(canonical.starts_with("/"));
    check(canonical.find("//") == std::string::npos);
    check(canonical.find("/./") == std::string::npos);
    check(canonical.find("/../") == std::string::npos);
    check(!canonical.ends_with("/.") && !canonical.ends_with("/.."));
    check(wirelamp::http::canonicalPath(canonical) == canonical);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkCanonical(input);
    if (const auto target = wirelamp::http::parseTarget(input)) {
        checkCanonical(target->path);
        // A redirect's Location is a header: printable ASCII only, whatever the target held.
        for (const unsigned char c :
             wirelamp::http::redirectLocation(wirelamp::http::canonicalPath(target->path), target->query))
            check(c >= 0x20 && c < 0x7f);
    }
    return 0;
}
