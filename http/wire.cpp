// An answer's head in the bytes it goes out as, written in one piece rather than through Beast's serializer.
#include "http/wire.hpp"

namespace wirelamp::http {

void appendHead(const Response& response, std::string& out) {
    const unsigned version = response.version();
    const unsigned code = response.result_int();
    const char statusLine[] = {'H', 'T', 'T', 'P', '/', static_cast<char>('0' + version / 10), '.',
                               static_cast<char>('0' + version % 10), ' ', static_cast<char>('0' + code / 100),
                               static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10), ' '};
    out.append(statusLine, sizeof statusLine).append(response.reason()).append("\r\n");
    for (const auto& field : response) out.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
    out.append("\r\n");
}

}  // namespace wirelamp::http
