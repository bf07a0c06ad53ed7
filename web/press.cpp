// What a press of the button asks for, read from wherever the caller put it.
#include "web/press.hpp"

#include "http/media_type.hpp"
#include "http/target.hpp"

#include <boost/beast/core/string.hpp>

namespace wirelamp::web {
namespace {

using http::beast_http::status;

// Every value of "to" in `fields` ("a=1&to=up&b"), decoded, added to `values`.
void collectAsked(std::string_view fields, std::vector<std::string>& values) {
    while (!fields.empty()) {
        const std::size_t amp = fields.find('&');
        const std::string_view pair = fields.substr(0, amp);
        fields = amp == std::string_view::npos ? std::string_view{} : fields.substr(amp + 1);
        const std::size_t equals = pair.find('=');
        if (http::formDecode(pair.substr(0, equals)) != "to") continue;
        values.push_back(equals == std::string_view::npos ? std::string{}
                                                          : http::formDecode(pair.substr(equals + 1)));
    }
}

// "application/x-www-form-urlencoded", in any case, with or without parameters such as a charset.
bool isForm(std::string_view contentType) {
    return boost::beast::iequals(http::mediaType(contentType), "application/x-www-form-urlencoded");
}

}  // namespace

boost::system::result<tunnel::Asked, Unreadable> askedState(std::optional<std::string_view> query,
                                                            std::string_view contentType,
                                                            const http::CappedBody::value_type& body) {
    std::vector<std::string> values;
    collectAsked(query.value_or(""), values);
    const bool bodySent = !body.kept.empty() || body.cut;
    if (bodySent && isForm(contentType)) {
        if (body.cut) return Unreadable{status::payload_too_large, "form too large: send to=up or to=down"};
        collectAsked(body.kept, values);
    } else if (bodySent && values.empty()) {
        return Unreadable{status::unsupported_media_type,
                          "unsupported body: send to=up or to=down in the query or as "
                          "application/x-www-form-urlencoded"};
    }
    if (values.empty()) return tunnel::Asked::flip;
    // Two answers to one question: neither is safe to act on.
    for (const std::string& value : values)
        if (value != values.front() || (value != "up" && value != "down"))
            return Unreadable{status::bad_request, "unknown state: ask for to=up or to=down"};
    return values.front() == "up" ? tunnel::Asked::up : tunnel::Asked::down;
}

}  // namespace wirelamp::web
