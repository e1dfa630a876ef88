package wireguard

import (
	"context"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/netip"
	"net/url"
	"strings"
	"sync/atomic"
	"testing"
	"time"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/buf"
	"github.com/sagernet/sing/common/bufio"
	"github.com/sagernet/sing/common/json"
	M "github.com/sagernet/sing/common/metadata"
	"github.com/sagernet/sing/service"
)

// freePort returns a port that was free a moment ago on 127.0.0.1.
func freePort(t *testing.T, network string) int {
	t.Helper()
	if network == "udp" {
		c, err := net.ListenUDP("udp", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
		if err != nil {
			t.Fatal(err)
		}
		defer c.Close()
		return c.LocalAddr().(*net.UDPAddr).Port
	}
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer l.Close()
	return l.Addr().(*net.TCPAddr).Port
}

func startServer(t *testing.T, opts ServerOptions) *Server {
	t.Helper()
	s, err := StartServer(opts)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { s.Close() })
	return s
}

// webServer is a plain HTTP server on 127.0.0.1 that counts its requests.
func webServer(t *testing.T) (port int, hits *atomic.Int32) {
	t.Helper()
	hits = new(atomic.Int32)
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	srv := &http.Server{Handler: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		hits.Add(1)
		fmt.Fprintf(w, "hello %s", r.URL.Path)
	})}
	go srv.Serve(l)
	t.Cleanup(func() { srv.Close() })
	return l.Addr().(*net.TCPAddr).Port, hits
}

// clientDoc is an engine document with a mixed inbound, our endpoint as the
// route's final hop and a hosts DNS server for the names the tests use.
type clientDoc struct {
	mixedPort  int
	peerHost   string
	peerPort   int
	peerKey    string
	privateKey string
	address    string
	extra      string // further endpoint members, each followed by a comma
}

func (d clientDoc) String() string {
	return fmt.Sprintf(`{
  "log": {"level": "warn"},
  "dns": {"servers": [{"type": "hosts", "tag": "hosts", "predefined": {"web.test": "10.77.0.1", "peer.test": "127.0.0.1"}}], "final": "hosts"},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": %d}],
  "endpoints": [{"type": "wireguard", "tag": "proxy", %s "address": [%q], "private_key": %q,
    "peers": [{"address": %q, "port": %d, "public_key": %q, "allowed_ips": ["0.0.0.0/0", "::/0"]}]}],
  "route": {"final": "proxy", "default_domain_resolver": "hosts"}
}`, d.mixedPort, d.extra, d.address, d.privateKey, d.peerHost, d.peerPort, d.peerKey)
}

func docFor(t *testing.T, s *Server) clientDoc {
	return clientDoc{
		mixedPort:  freePort(t, "tcp"),
		peerHost:   "127.0.0.1",
		peerPort:   s.Port,
		peerKey:    s.PublicKey,
		privateKey: s.ClientPrivateKey,
		address:    s.ClientAddress,
	}
}

// newBox builds the engine the way the core library does, with our endpoint
// registered; it is not started.
func newBox(t *testing.T, ctx context.Context, document string) (*box.Box, context.Context, error) {
	t.Helper()
	ctx, cancel := context.WithCancel(ctx)
	t.Cleanup(cancel)
	options, err := json.UnmarshalExtendedContext[option.Options](ctx, []byte(document))
	if err != nil {
		return nil, nil, err
	}
	b, err := box.New(box.Options{Context: ctx, Options: options})
	return b, ctx, err
}

func startBox(t *testing.T, document string) (*box.Box, context.Context) {
	t.Helper()
	b, ctx, err := newBox(t, Context(context.Background()), document)
	if err != nil {
		t.Fatal(err)
	}
	if err := b.Start(); err != nil {
		b.Close()
		t.Fatal(err)
	}
	t.Cleanup(func() { b.Close() })
	return b, ctx
}

func endpointOf(t *testing.T, ctx context.Context) adapter.Endpoint {
	t.Helper()
	ep, ok := service.FromContext[adapter.EndpointManager](ctx).Get("proxy")
	if !ok {
		t.Fatal("endpoint missing")
	}
	return ep
}

func parseAddr(s string) M.Socksaddr { return M.ParseSocksaddr(s) }

func proxyClient(mixedPort int, timeout time.Duration) *http.Client {
	proxy, _ := url.Parse(fmt.Sprintf("http://127.0.0.1:%d", mixedPort))
	return &http.Client{
		Timeout:   timeout,
		Transport: &http.Transport{Proxy: http.ProxyURL(proxy), DisableKeepAlives: true},
	}
}

func TestHTTPThroughTunnel(t *testing.T) {
	webPort, hits := webServer(t)
	cases := []struct {
		name     string
		peerHost string // how the document names the server
		target   string // host the request asks the proxy for
	}{
		{"addresses", "127.0.0.1", "10.77.0.1"},
		{"names resolved by the engine", "peer.test", "web.test"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			server := startServer(t, ServerOptions{})
			doc := docFor(t, server)
			doc.peerHost = tc.peerHost
			startBox(t, doc.String())

			before := hits.Load()
			resp, err := proxyClient(doc.mixedPort, 10*time.Second).Get(fmt.Sprintf("http://%s:%d/wg", tc.target, webPort))
			if err != nil {
				t.Fatal(err)
			}
			body, _ := io.ReadAll(resp.Body)
			resp.Body.Close()
			if resp.StatusCode != 200 || string(body) != "hello /wg" {
				t.Fatalf("got %d %q", resp.StatusCode, body)
			}
			if got := hits.Load() - before; got != 1 {
				t.Fatalf("web server saw %d requests, want 1", got)
			}
			want := Connection{Network: "tcp", Destination: fmt.Sprintf("10.77.0.1:%d", webPort)}
			if conns := server.Connections(); len(conns) != 1 || conns[0] != want {
				t.Fatalf("server connections %v, want [%v]", conns, want)
			}
		})
	}
}

// udpEcho answers every datagram on 127.0.0.1 with "echo:" and the payload.
func udpEcho(t *testing.T) int {
	t.Helper()
	c, err := net.ListenUDP("udp", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { c.Close() })
	go func() {
		buf := make([]byte, 2048)
		for {
			n, from, err := c.ReadFrom(buf)
			if err != nil {
				return
			}
			c.WriteTo(append([]byte("echo:"), buf[:n]...), from)
		}
	}()
	return c.LocalAddr().(*net.UDPAddr).Port
}

func TestUDPThroughTunnel(t *testing.T) {
	echoPort := udpEcho(t)
	server := startServer(t, ServerOptions{})
	_, ctx := startBox(t, docFor(t, server).String())
	ep := endpointOf(t, ctx)
	target := M.ParseSocksaddrHostPort("10.77.0.1", uint16(echoPort))
	named := M.ParseSocksaddrHostPort("web.test", uint16(echoPort))

	exchange := func(t *testing.T, write func([]byte) error, read func([]byte) (int, net.Addr, error)) net.Addr {
		t.Helper()
		// The first datagram also starts the handshake; send again if it is lost.
		buf := make([]byte, 2048)
		for attempt := 0; attempt < 5; attempt++ {
			if err := write([]byte("ping")); err != nil {
				t.Fatal(err)
			}
			n, from, err := read(buf)
			if err == nil {
				if string(buf[:n]) != "echo:ping" {
					t.Fatalf("reply %q", buf[:n])
				}
				return from
			}
		}
		t.Fatal("no reply through the tunnel")
		return nil
	}

	t.Run("connected", func(t *testing.T) {
		c, err := ep.DialContext(ctx, "udp", target)
		if err != nil {
			t.Fatal(err)
		}
		defer c.Close()
		exchange(t, func(b []byte) error { _, err := c.Write(b); return err },
			func(b []byte) (int, net.Addr, error) {
				c.SetReadDeadline(time.Now().Add(2 * time.Second))
				n, err := c.Read(b)
				return n, nil, err
			})
	})
	t.Run("unconnected to a name", func(t *testing.T) {
		pc, err := ep.ListenPacket(ctx, named)
		if err != nil {
			t.Fatal(err)
		}
		defer pc.Close()
		// The engine reads through its own packet interface, which keeps names.
		npc := bufio.NewPacketConn(pc)
		from := exchange(t, func(b []byte) error { return npc.WritePacket(buf.As(b), named) },
			func(b []byte) (int, net.Addr, error) {
				npc.SetReadDeadline(time.Now().Add(2 * time.Second))
				buffer := buf.With(b)
				from, err := npc.ReadPacket(buffer)
				return buffer.Len(), from, err
			})
		// Replies come back under the name the caller used.
		if got := M.SocksaddrFromNet(from); got != named {
			t.Fatalf("reply from %v, want %v", got, named)
		}
	})
	for _, c := range server.Connections() {
		if c.Network != "udp" || c.Destination != target.String() {
			t.Fatalf("unexpected flow %v", c)
		}
	}
	if server.Count() == 0 {
		t.Fatal("server saw no UDP flow")
	}
}

func TestWrongServerKeyFails(t *testing.T) {
	t.Parallel()
	webPort, hits := webServer(t)
	server := startServer(t, ServerOptions{})
	doc := docFor(t, server)
	_, doc.peerKey, _ = NewKeyPair()
	startBox(t, doc.String())

	resp, err := proxyClient(doc.mixedPort, 3*time.Second).Get(fmt.Sprintf("http://10.77.0.1:%d/", webPort))
	if err == nil {
		resp.Body.Close()
		if resp.StatusCode == 200 {
			t.Fatal("request succeeded with the wrong server key")
		}
	}
	if hits.Load() != 0 || server.Count() != 0 {
		t.Fatalf("traffic got through: web %d, server %d", hits.Load(), server.Count())
	}
}

func TestServerRefusesUnknownClient(t *testing.T) {
	t.Parallel()
	webPort, hits := webServer(t)
	server := startServer(t, ServerOptions{})
	doc := docFor(t, server)
	doc.privateKey, _, _ = NewKeyPair()
	startBox(t, doc.String())

	resp, err := proxyClient(doc.mixedPort, 3*time.Second).Get(fmt.Sprintf("http://10.77.0.1:%d/", webPort))
	if err == nil {
		resp.Body.Close()
		if resp.StatusCode == 200 {
			t.Fatal("server accepted a client key it does not know")
		}
	}
	if hits.Load() != 0 || server.Count() != 0 {
		t.Fatalf("traffic got through: web %d, server %d", hits.Load(), server.Count())
	}
}

func udpPortBusy(port int) bool {
	c, err := net.ListenUDP("udp", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1), Port: port})
	if err != nil {
		return true
	}
	c.Close()
	return false
}

func TestCloseReleasesPorts(t *testing.T) {
	server, err := StartServer(ServerOptions{})
	if err != nil {
		t.Fatal(err)
	}
	listenPort := freePort(t, "udp")
	doc := docFor(t, server)
	doc.extra = fmt.Sprintf(`"listen_port": %d,`, listenPort)
	b, _, err := newBox(t, Context(context.Background()), doc.String())
	if err != nil {
		t.Fatal(err)
	}
	if err := b.Start(); err != nil {
		t.Fatal(err)
	}
	if !udpPortBusy(server.Port) || !udpPortBusy(listenPort) {
		t.Fatal("ports not held while running")
	}
	// A second engine wanting the same port must fail, not take another one.
	doc.mixedPort = freePort(t, "tcp")
	second, _, err := newBox(t, Context(context.Background()), doc.String())
	if err != nil {
		t.Fatal(err)
	}
	if err := second.Start(); err == nil {
		second.Close()
		t.Fatal("second engine started on a taken listen_port")
	}
	second.Close()
	b.Close()
	server.Close()
	if udpPortBusy(listenPort) {
		t.Error("client port still held after close")
	}
	if udpPortBusy(server.Port) {
		t.Error("server port still held after close")
	}
	if err := server.Close(); err != nil {
		t.Error("second close:", err)
	}
}

func TestRegisterReplacesEngineStub(t *testing.T) {
	server := startServer(t, ServerOptions{})
	d := docFor(t, server)
	listenPort := freePort(t, "udp")
	d.extra = fmt.Sprintf(`"listen_port": %d,`, listenPort)
	doc := d.String()
	if _, _, err := newBox(t, include.Context(context.Background()), doc); err == nil || !strings.Contains(err.Error(), "not included") {
		t.Fatalf("engine stub: got %v", err)
	}
	b, _, err := newBox(t, Context(context.Background()), doc)
	if err != nil {
		t.Fatal(err)
	}
	// Constructing alone opens nothing, so a document can be checked safely.
	if udpPortBusy(listenPort) {
		t.Fatal("listen port bound before start")
	}
	if err := b.Close(); err != nil {
		t.Fatal(err)
	}
}

func TestEndpointOptionErrors(t *testing.T) {
	_, public, _ := NewKeyPair()
	private, _, _ := NewKeyPair()
	cases := []struct {
		name, endpoint, want string
	}{
		{"no address", fmt.Sprintf(`"private_key": %q, "peers": [{"address": "127.0.0.1", "port": 1, "public_key": %q}]`, private, public), "address"},
		{"bad private key", fmt.Sprintf(`"address": ["10.0.0.2/32"], "private_key": "AAAA", "peers": [{"address": "127.0.0.1", "port": 1, "public_key": %q}]`, public), "private_key"},
		{"bad peer key", fmt.Sprintf(`"address": ["10.0.0.2/32"], "private_key": %q, "peers": [{"address": "127.0.0.1", "port": 1, "public_key": "not base64"}]`, private), "public_key"},
		{"no peers", fmt.Sprintf(`"address": ["10.0.0.2/32"], "private_key": %q`, private), "peers"},
		{"peer without port", fmt.Sprintf(`"address": ["10.0.0.2/32"], "private_key": %q, "peers": [{"address": "127.0.0.1", "public_key": %q}]`, private, public), "port"},
		{"system interface", fmt.Sprintf(`"system": true, "address": ["10.0.0.2/32"], "private_key": %q, "peers": [{"address": "127.0.0.1", "port": 1, "public_key": %q}]`, private, public), "system"},
	}
	for _, tc := range cases {
		t.Run(tc.name, func(t *testing.T) {
			doc := `{"endpoints": [{"type": "wireguard", "tag": "proxy", ` + tc.endpoint + `}]}`
			_, _, err := newBox(t, Context(context.Background()), doc)
			if err == nil || !strings.Contains(err.Error(), tc.want) {
				t.Fatalf("got %v, want an error naming %q", err, tc.want)
			}
			if strings.Contains(err.Error(), private) {
				t.Fatal("error text carries the private key")
			}
		})
	}
}

func TestNotReadyBeforeStart(t *testing.T) {
	server := startServer(t, ServerOptions{})
	b, ctx, err := newBox(t, Context(context.Background()), docFor(t, server).String())
	if err != nil {
		t.Fatal(err)
	}
	defer b.Close()
	ep := endpointOf(t, ctx)
	if _, err := ep.DialContext(ctx, "tcp", M.SocksaddrFrom(netip.MustParseAddr("10.77.0.1"), 80)); err == nil {
		t.Fatal("dial before start succeeded")
	}
}

// Stopping the engine while downloads run through the tunnel ends them and
// frees the ports; the server's Close waits for its relays.
func TestCloseDuringTransfers(t *testing.T) {
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer l.Close()
	go func() {
		for {
			c, err := l.Accept()
			if err != nil {
				return
			}
			go func() {
				defer c.Close()
				chunk := make([]byte, 32<<10)
				for {
					if _, err := c.Write(chunk); err != nil {
						return
					}
				}
			}()
		}
	}()
	sourcePort := l.Addr().(*net.TCPAddr).Port

	for round := 0; round < 3; round++ {
		server, err := StartServer(ServerOptions{})
		if err != nil {
			t.Fatal(err)
		}
		doc := docFor(t, server)
		b, _, err := newBox(t, Context(context.Background()), doc.String())
		if err != nil {
			t.Fatal(err)
		}
		if err := b.Start(); err != nil {
			t.Fatal(err)
		}
		const streams = 4
		received := make(chan int64, streams)
		for i := 0; i < streams; i++ {
			go func() {
				c, err := net.Dial("tcp", fmt.Sprintf("127.0.0.1:%d", doc.mixedPort))
				if err != nil {
					received <- -1
					return
				}
				defer c.Close()
				fmt.Fprintf(c, "CONNECT 10.77.0.1:%d HTTP/1.1\r\nHost: x\r\n\r\n", sourcePort)
				n, _ := io.Copy(io.Discard, c)
				received <- n
			}()
		}
		// Wait until every stream has data flowing.
		deadline := time.Now().Add(10 * time.Second)
		for server.Count() < streams && time.Now().Before(deadline) {
			time.Sleep(10 * time.Millisecond)
		}
		if server.Count() < streams {
			t.Fatalf("round %d: only %d streams reached the server", round, server.Count())
		}
		time.Sleep(100 * time.Millisecond)
		b.Close()
		server.Close()
		for i := 0; i < streams; i++ {
			select {
			case n := <-received:
				if n <= 0 {
					t.Fatalf("round %d: a stream got no data", round)
				}
			case <-time.After(15 * time.Second):
				t.Fatalf("round %d: a stream outlived the engine", round)
			}
		}
		if udpPortBusy(server.Port) {
			t.Fatalf("round %d: server port still held", round)
		}
	}
}
