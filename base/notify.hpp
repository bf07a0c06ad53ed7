// Telling systemd how the service is doing, for a unit of Type=notify: sd_notify's datagrams.
#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace wirelamp::base {

// Takes NOTIFY_SOCKET out of the environment and returns it ("" when systemd set none), so the
// tools the service runs never inherit it. Call before any thread starts: it changes the environment.
[[nodiscard]] std::string takeNotifySocket();

// Sends `state` ("READY=1", "STATUS=why it stopped") to `socket`, a path or an abstract name
// written "@name"; nothing when it is empty. Says why when it cannot: without READY=1 systemd
// would wait until its start timeout.
[[nodiscard]] boost::system::result<void, std::string> notify(std::string_view socket, std::string_view state);

}  // namespace wirelamp::base
