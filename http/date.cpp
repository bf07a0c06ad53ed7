// The Date header's value, formatted at most once a second per thread.
#include "http/date.hpp"

#include <ctime>

namespace wirelamp::http {

std::string_view httpDate() {
    thread_local std::time_t formattedSecond = -1;
    thread_local char text[32];
    thread_local std::size_t length = 0;
    const std::time_t now = std::time(nullptr);
    if (now != formattedSecond) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        // The C locale is in force (nothing calls setlocale), so day and month names are English.
        length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        formattedSecond = now;
    }
    return {text, length};
}

}  // namespace wirelamp::http
