// The one place every answer is completed before it is sent.
#include "http/finish.hpp"

#include "http/date.hpp"

namespace wirelamp::http {

void finish(const Request& request, Response& response, bool keepOpen) {
    response.version(request.version());
    response.keep_alive(keepOpen && request.keep_alive());
    response.set(beast_http::field::date, httpDate());
    response.prepare_payload();
    if (request.method() == beast_http::verb::head) response.body().clear();
}

}  // namespace wirelamp::http
