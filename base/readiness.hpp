// Telling systemd that the service is serving, for a unit of Type=notify: sd_notify's one datagram.
#pragma once

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace wirelamp::base {

// Takes NOTIFY_SOCKET out of the environment and returns it ("" when systemd set none), so the
// tools the service runs never inherit it. Call before any thread starts: it changes the environment.
[[nodiscard]] std::string takeNotifySocket();

// Sends "READY=1" to `socket`, a path or an abstract name written "@name"; nothing when it is
// empty. Says why when it cannot: systemd would then wait for the word until its start timeout.
[[nodiscard]] boost::system::result<void, std::string> notifyReady(std::string_view socket);

}  // namespace wirelamp::base
