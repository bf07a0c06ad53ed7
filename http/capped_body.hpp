// A request body type that keeps a short body and counts past the rest.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace wirelamp::http {

// A handler may read a short form; anything longer is consumed to keep the connection in step,
// and not kept, so a body costs a request at most `keptBytes`.
struct CappedBody {
    static constexpr std::size_t keptBytes = 1024;

    struct value_type {
        std::string kept;   // the body, or its first keptBytes
        bool cut = false;   // there was more than `kept`, or it was not read to its end
    };

    struct reader {
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
            ec = {};
            for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
                const std::size_t room = keptBytes - body_.kept.size();
                if (buffer.size() > room) body_.cut = true;
                body_.kept.append(static_cast<const char*>(buffer.data()), std::min(room, buffer.size()));
            }
            return boost::asio::buffer_size(buffers);
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

}  // namespace wirelamp::http
