// An answer's head in the bytes it goes out as, written in one piece rather than through Beast's serializer.
#pragma once

#include "http/message.hpp"

#include <string>

namespace wirelamp::http {

// Appends the status line, every field in order and the blank line, exactly as Beast's serializer
// writes them; the body follows as it stands (the frame has already framed it with Content-Length).
void appendHead(const Response& response, std::string& out);

}  // namespace wirelamp::http
