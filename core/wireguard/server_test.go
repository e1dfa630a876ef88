package wireguard

import (
	"fmt"
	"net"
	"strings"
	"testing"
	"time"
)

func TestServerOptions(t *testing.T) {
	serverKey, serverPublic, _ := NewKeyPair()
	clientKey, _, _ := NewKeyPair()
	port := freePort(t, "udp")
	s := startServer(t, ServerOptions{Port: port, PrivateKey: serverKey, ClientPrivateKey: clientKey})
	if s.Port != port || s.PublicKey != serverPublic || s.ClientPrivateKey != clientKey || s.Host != "127.0.0.1" {
		t.Fatalf("server took %s:%d key %s client %s", s.Host, s.Port, s.PublicKey, s.ClientPrivateKey)
	}
	if !udpPortBusy(port) {
		t.Fatal("fixed port not bound")
	}

	fresh := startServer(t, ServerOptions{})
	if fresh.Port == 0 || fresh.ClientAddress != "10.77.0.2/32" || fresh.PublicKey == s.PublicKey {
		t.Fatalf("defaults: port %d address %s", fresh.Port, fresh.ClientAddress)
	}

	for _, tc := range []struct {
		name string
		opts ServerOptions
		want string
	}{
		{"host name", ServerOptions{Host: "localhost"}, "address"},
		{"bad server key", ServerOptions{PrivateKey: "short"}, "server private key"},
		{"bad client key", ServerOptions{ClientPrivateKey: "short"}, "client private key"},
		{"port taken", ServerOptions{Port: port}, "in use"},
	} {
		t.Run(tc.name, func(t *testing.T) {
			s, err := StartServer(tc.opts)
			if err == nil {
				s.Close()
				t.Fatal("started")
			}
			if !strings.Contains(err.Error(), tc.want) {
				t.Fatalf("error %q, want it to name %q", err, tc.want)
			}
		})
	}
}

// A closed destination is refused at once, as the real host refuses it,
// instead of leaving the client waiting; refused flows are not counted.
func TestServerRefusesClosedDestination(t *testing.T) {
	seen := make(chan string, 4)
	server := startServer(t, ServerOptions{OnConnection: func(network, destination string) { seen <- network + " " + destination }})
	doc := docFor(t, server)
	_, ctx := startBox(t, doc.String())
	ep := endpointOf(t, ctx)

	closed := freePort(t, "tcp")
	start := time.Now()
	if c, err := ep.DialContext(ctx, "tcp", parseAddr(fmt.Sprintf("10.77.0.1:%d", closed))); err == nil {
		c.Close()
		t.Fatal("dial to a closed port succeeded")
	}
	if time.Since(start) > 5*time.Second {
		t.Fatal("refusal was not passed on; the dial timed out")
	}
	if server.Count() != 0 {
		t.Fatalf("refused flow counted: %v", server.Connections())
	}

	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer l.Close()
	open := l.Addr().(*net.TCPAddr).Port
	c, err := ep.DialContext(ctx, "tcp", parseAddr(fmt.Sprintf("10.77.0.1:%d", open)))
	if err != nil {
		t.Fatal(err)
	}
	c.Close()
	select {
	case got := <-seen:
		if want := fmt.Sprintf("tcp 10.77.0.1:%d", open); got != want {
			t.Fatalf("callback told %q, want %q", got, want)
		}
	case <-time.After(5 * time.Second):
		t.Fatal("callback not called")
	}
}
