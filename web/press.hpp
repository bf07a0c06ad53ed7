// What a press of the button asks for, read from wherever the caller put it.
#pragma once

#include "http/message.hpp"
#include "tunnel/switch_queue.hpp"

#include <boost/system/result.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace wirelamp::web {

// Why a press's request cannot be acted on, and how it is answered.
struct Unreadable {
    http::beast_http::status status;
    std::string message;
};

// The page's buttons ask for a state ("to=up", "to=down"), so a page loaded long ago still does
// what its button says; a press that names none flips the tunnel, for callers written before the
// buttons named their state. The state may come in the query or in an
// application/x-www-form-urlencoded body (keys and values percent-decoded, "+" a space), among any
// other fields. Refused: a "to" that is neither state, or two that differ (400); a form longer than
// the body kept for it (413); a body of another type with no state in the query (415): a caller
// who sent {"to":"down"} meant something, and a flip could be its opposite. What it asks is then
// carried out one switch at a time for the whole service (tunnel/switch_queue.hpp).
[[nodiscard]] boost::system::result<tunnel::Asked, Unreadable> askedState(std::optional<std::string_view> query,
                                                                          std::string_view contentType,
                                                                          const http::CappedBody::value_type& body);

}  // namespace wirelamp::web
