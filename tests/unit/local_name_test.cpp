// Which Host names a browser may switch the tunnel by: those only the host's own network can point here.
#include "web/local_name.hpp"

#include <gtest/gtest.h>

namespace wirelamp::web {
namespace {

TEST(LocalName, AcceptsAddressesAndNamesNoOutsiderControls) {
    const std::string longLabel(63, 'a');
    const struct {
        std::string host;
        std::string_view ownHostName;  // the machine's gethostname(), short or fully qualified
        bool accepted;
    } cases[] = {
        // IP literals: nothing to re-point.
        {"127.0.0.1", "lamp", true},
        {"192.168.1.20:80", "lamp", true},
        {"192.168.1.20.", "lamp", true},
        {"[::1]", "lamp", true},
        {"[::1]:8080", "lamp", true},
        {"[fe80::1%25eth0]", "lamp", true},
        {"[::ffff:192.168.1.20]", "lamp", true},
        {"::1", "lamp", false},
        {"[::1", "lamp", false},
        {"[::1]x", "lamp", false},
        {"[::1]:", "lamp", false},
        {"[fe80::1%25]", "lamp", false},
        {"[fe80::1%25eth0/x]", "lamp", false},
        {"[v1.fe]", "lamp", false},
        {"[lamp.lan]", "lamp", false},
        // Single labels: resolved by the local network's own means (search list, mDNS, LLMNR).
        {"localhost", "lamp", true},
        {"localhost:80", "lamp", true},
        {"pi", "lamp", true},
        {"PI.", "lamp", true},
        {"xn--bcher-kva", "lamp", true},
        // Special-use suffixes, whatever the case, port or trailing dot.
        {"lamp.local", "lamp", true},
        {"Lamp.LOCAL.:80", "lamp", true},
        {"router.home.arpa", "lamp", true},
        {"nas.internal", "lamp", true},
        {"a.b.lan", "lamp", true},
        {"lamp.localdomain", "lamp", true},
        {"xn--bcher-kva.lan", "lamp", true},
        {"pi.home", "lamp", true},
        {"nas.office.corp", "lamp", true},
        {"home.arpa", "lamp", false},
        // A router vendor's domain under a public top-level domain: its holder, not the router, decides.
        {"pi.fritz.box", "lamp", false},
        {"pi.fritz.box", "pi.fritz.box", true},
        {"nas.fritz.box", "pi.fritz.box", true},
        {"pi.homes", "lamp", false},
        {"pi.home.evil.example", "lamp", false},
        {"lamp.local.evil.example", "lamp", false},
        {"evil-local", "lamp", true},  // one label: resolved by this network, not by evil's owner
        {"evillocal.example", "lamp", false},
        // Names anyone can register and point here: the rebinding case.
        {"attacker.example", "lamp", false},
        {"attacker.example:80", "lamp", false},
        {"ATTACKER.EXAMPLE.", "lamp", false},
        {"lamp.example.org", "lamp", false},
        // The host's own names, from the fixture, not from the machine running the test.
        {"lamp.example.org", "lamp.example.org", true},
        {"LAMP.example.org.:80", "lamp.example.org", true},
        {"vpn.example.org", "lamp.example.org", true},
        {"a.b.example.org", "lamp.example.org", true},
        {"example.org", "lamp.example.org", false},
        {"example.org.evil.example", "lamp.example.org", false},
        {"vpnexample.org", "lamp.example.org", false},
        {"lamp.example.org", "LAMP.Example.Org.", true},
        // Where the shared domain is a public suffix, anyone may register a sibling: only the full
        // name counts there. In the list's private section (dynamic DNS), its ICANN section, or a
        // top-level domain.
        {"mylamp.duckdns.org", "mylamp.duckdns.org", true},
        {"evil.duckdns.org", "mylamp.duckdns.org", false},
        {"evil.ddns.net", "pi.ddns.net", false},
        {"nas.example.co.uk", "pi.example.co.uk", true},
        {"evil.co.uk", "pi.example.co.uk", false},
        {"nas.example.com", "pi.example.com", true},
        {"lamp.com", "lamp.com", true},
        {"evil.com", "lamp.com", false},
        {"lamp.example.org", "", false},
        {"lamp.example.org", "bad name", false},
        // Not a plausible host name: refused before any rule is asked.
        {"", "lamp", false},
        {":80", "lamp", false},
        {".", "lamp", false},
        {"lamp:", "lamp", false},
        {"lamp:http", "lamp", false},
        {"lamp:65536", "lamp", false},
        {"lamp:-1", "lamp", false},
        {"a..lan", "lamp", false},
        {".lan", "lamp", false},
        {"lamp..", "lamp", false},
        {"-pi", "lamp", false},
        {"pi-.lan", "lamp", false},
        {"my_pi", "lamp", false},
        {"pi lamp", "lamp", false},
        {"b\xc3\xbc" "cher.lan", "lamp", false},
        {std::string("pi\0.lan", 7), "lamp", false},
        {"user@pi", "lamp", false},
        {longLabel + ".lan", "lamp", true},
        {longLabel + "a.lan", "lamp", false},
        {longLabel + "." + longLabel + "." + longLabel + "." + longLabel + ".lan", "lamp", false},  // 259 bytes
        {"1.2.3", "lamp", false},
        {"256.1.1.1", "lamp", false},
        {"123", "lamp", false},
        {"0x7f.1", "lamp", false},
        // Both are 192.168.1.2 to a browser, which would have sent that instead.
        {"3232235778", "lamp", false},
        {"0xC0A80102", "lamp", false},
        {"pi.0x1f", "lamp", false},
        {"0x", "lamp", false},
        {"0xpi", "lamp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " | own name " + std::string(c.ownHostName));
        EXPECT_EQ(isLocalName(c.host, c.ownHostName), c.accepted);
    }
}

}  // namespace
}  // namespace wirelamp::web
