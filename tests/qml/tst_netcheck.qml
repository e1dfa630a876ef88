import QtQuick
import QtTest
import "../../src/qml/lib/netcheck.js" as NetCheck

// What the settings page accepts for ports, DNS servers and custom routes.
TestCase {
    name: "NetCheck"

    function test_range_data() {
        return [
            { tag: "v4", text: "192.168.1.1", want: true },
            { tag: "v4 range", text: "10.0.0.0/8", want: true },
            { tag: "v4 /32", text: "1.2.3.4/32", want: true },
            { tag: "v4 /33", text: "1.2.3.4/33", want: false },
            { tag: "octet too big", text: "256.1.1.1", want: false },
            { tag: "leading zero", text: "01.1.1.1", want: false },
            { tag: "three parts", text: "1.2.3", want: false },
            { tag: "inner space", text: "10.0.0.0 /8", want: false },
            { tag: "v6", text: "2001:db8::1", want: true },
            { tag: "v6 range", text: "fd00::/8", want: true },
            { tag: "v6 /129", text: "fd00::/129", want: false },
            { tag: "v6 full", text: "2001:0db8:0000:0000:0000:0000:0000:0001", want: true },
            { tag: "v6 two gaps", text: "1::2::3", want: false },
            { tag: "v6 mapped v4", text: "::ffff:1.2.3.4", want: true },
            { tag: "domain", text: "example.com", want: false },
            { tag: "empty prefix", text: "10.0.0.0/", want: false }
        ]
    }
    function test_range(d) {
        compare(NetCheck.isRange(d.text), d.want)
    }

    function test_address_has_no_prefix() {
        verify(NetCheck.isAddress("9.9.9.9"))
        verify(!NetCheck.isAddress("9.9.9.9/32"))
        verify(!NetCheck.isAddress(""))
    }

    function test_port_data() {
        return [
            { tag: "lowest", text: "1024", want: true },
            { tag: "highest", text: "65535", want: true },
            { tag: "privileged", text: "80", want: false },
            { tag: "too big", text: "65536", want: false },
            { tag: "spaces", text: " 23000 ", want: true },
            { tag: "not a number", text: "80a0", want: false },
            { tag: "sign", text: "+2000", want: false }
        ]
    }
    function test_port(d) {
        compare(NetCheck.isPort(d.text), d.want)
    }

    function test_routes_are_split_trimmed_and_checked() {
        var r = NetCheck.cleanRoutes(" 10.0.0.0/8 ,192.168.1.1\n\n bad \r\nfd00::/8,")
        compare(r.routes, "10.0.0.0/8\n192.168.1.1\nfd00::/8")
        compare(r.bad, ["bad"])
        compare(NetCheck.cleanRoutes("").routes, "")
    }
}
