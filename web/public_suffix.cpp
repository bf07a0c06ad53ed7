// Whether names under a domain are its holder's alone, by the Public Suffix List.
#include "web/public_suffix.hpp"

#include <libpsl.h>

#include <string>

namespace wirelamp::web {
namespace {

// Never freed: it serves for the life of the process.
const psl_ctx_t* publicSuffixes() {
    static const psl_ctx_t* const list = psl_latest(nullptr);
    return list;
}

}  // namespace

void loadPublicSuffixes() { static_cast<void>(publicSuffixes()); }

bool isPrivateDomain(std::string_view domain) {
    const psl_ctx_t* list = publicSuffixes();
    // PSL_TYPE_ANY: the private section counts (dynamic-DNS names are sold to anyone), and so does
    // the rule that an unlisted top-level domain is a public suffix.
    return list && psl_is_public_suffix2(list, std::string(domain).c_str(), PSL_TYPE_ANY) == 0;
}

}  // namespace wirelamp::web
