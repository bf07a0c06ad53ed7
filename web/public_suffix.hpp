// Whether names under a domain are its holder's alone, by the Public Suffix List.
#pragma once

#include <string_view>

namespace wirelamp::web {

// Reads the list once, for start-up, so that no request waits for it: Debian's publicsuffix
// package, or libpsl's own copy when that is newer.
void loadPublicSuffixes();

// True for a domain under which only its holder can create names: not a public suffix in the
// ICANN or the private section of the list ("example.co.uk", but not "co.uk" nor "duckdns.org"),
// and no unlisted top-level domain either. False when the list cannot be read.
[[nodiscard]] bool isPrivateDomain(std::string_view domain);

}  // namespace wirelamp::web
