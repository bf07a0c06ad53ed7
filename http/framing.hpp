// Checks on a request head that the parser lets through but that leave its framing in doubt.
#pragma once

#include "http/message.hpp"

#include <boost/system/error_code.hpp>

#include <type_traits>

namespace wirelamp::http {

enum class FramingError {
    ambiguous = 1,        // no Host or two, or a length beside an encoding: 400
    unsupportedCoding,    // a transfer coding other than plain "chunked": 501
};

[[nodiscard]] const boost::system::error_category& framingCategory();
[[nodiscard]] boost::system::error_code make_error_code(FramingError error);

// Why the request must be refused, or no error when it may be served. After a refusal the
// connection must close: what follows the head cannot be trusted to be a new request.
[[nodiscard]] boost::system::error_code framingProblem(const Request& request);

}  // namespace wirelamp::http

template <>
struct boost::system::is_error_code_enum<wirelamp::http::FramingError> : std::true_type {};
