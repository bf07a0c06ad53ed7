// Whether a request comes from the page itself rather than from a page on another site.
#include "web/same_origin.hpp"

#include <boost/beast/core/string.hpp>

namespace wirelamp::web {

bool sameOrigin(const http::Request& request) {
    using http::beast_http::field;
    if (const auto site = request.find(field::sec_fetch_site); site != request.end())
        return site->value() == "same-origin" || site->value() == "none";

    const auto origin = request.find(field::origin);
    if (origin == request.end()) return true;
    // "scheme://host[:port]"; "null" and anything else without an authority never matches.
    const std::string_view value = origin->value();
    const std::size_t schemeEnd = value.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const std::string_view authority = value.substr(schemeEnd + 3);
    return !authority.empty() && boost::beast::iequals(authority, request[field::host]);
}

}  // namespace wirelamp::web
