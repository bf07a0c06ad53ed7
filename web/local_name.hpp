// Whether a Host header names this machine the way only its own network can, the guard against DNS rebinding.
#pragma once

#include <string_view>

namespace wirelamp::web {

// True for an IP literal (IPv6 in brackets, a zone allowed), a single-label name, a name under
// .local, .home.arpa, .internal, .lan, .localdomain, .home or .corp, `ownHostName` itself and, when
// it is fully qualified, names under its domain when that is no public suffix (isPrivateDomain).
// Case, one trailing dot and a port are ignored; anything that is not a plausible host name is
// refused, and so is an IPv4 address in any form but the dotted quad. Names outside these are ones
// whose owner, not this network, decides where they point.
[[nodiscard]] bool isLocalName(std::string_view host, std::string_view ownHostName);

}  // namespace wirelamp::web
