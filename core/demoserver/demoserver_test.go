package demoserver

import (
	"context"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/url"
	"testing"
	"time"

	box "github.com/sagernet/sing-box"
	"lantu/core/engine"
)

// clientOutbound is the proxy outbound the client writes for a node.
func clientOutbound(n Node) map[string]any {
	out := map[string]any{"tag": "proxy", "type": n.Protocol, "server": n.Host, "server_port": n.Port}
	switch n.Protocol {
	case VMess:
		out["uuid"], out["security"] = n.UUID, n.Security
	case VLESS:
		out["uuid"] = n.UUID
	case Trojan, Hysteria2:
		out["password"] = n.Password
	case Shadowsocks:
		out["method"], out["password"] = n.Method, n.Password
	case WireGuard:
		out["address"] = []string{n.Address}
		out["private_key"] = n.PrivateKey
		out["peers"] = []any{map[string]any{"address": n.Host, "port": n.Port, "public_key": n.PublicKey, "allowed_ips": []string{"0.0.0.0/0", "::/0"}}}
		delete(out, "server")
		delete(out, "server_port")
	}
	if n.TLS != "" && n.TLS != "none" {
		out["tls"] = map[string]any{"enabled": true, "server_name": n.ServerName, "insecure": n.Insecure}
	}
	return out
}

func startClient(t *testing.T, n Node) int {
	t.Helper()
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	port := l.Addr().(*net.TCPAddr).Port
	l.Close()
	doc := map[string]any{
		"log":      map[string]any{"level": "warn"},
		"inbounds": []any{map[string]any{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": port}},
		"route":    map[string]any{"final": "proxy"},
	}
	if n.Protocol == WireGuard {
		doc["endpoints"] = []any{clientOutbound(n)}
	} else {
		doc["outbounds"] = []any{clientOutbound(n), map[string]any{"type": "direct", "tag": "direct"}}
	}
	text, _ := json.Marshal(doc)
	ctx := engine.NewContext(context.Background())
	options, err := engine.Parse(ctx, text)
	if err != nil {
		t.Fatal(err)
	}
	b, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		t.Fatal(err)
	}
	if err := b.Start(); err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { b.Close() })
	return port
}

func TestEveryProtocolCarriesTraffic(t *testing.T) {
	web := &http.Server{Handler: http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		fmt.Fprint(w, "hello through "+r.URL.Path)
	})}
	wl, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	go web.Serve(wl)
	defer web.Close()

	servers, err := Start(Options{})
	if err != nil {
		t.Fatal(err)
	}
	defer servers.Close()
	if got, want := len(servers.Nodes()), len(Protocols()); got != want {
		t.Fatalf("%d nodes for %d protocols", got, want)
	}
	for _, node := range servers.Nodes() {
		t.Run(node.Protocol, func(t *testing.T) {
			if node.Host != "127.0.0.1" || node.Port <= 0 || node.ID == "" || node.Name == "" {
				t.Fatalf("incomplete node record %+v", node)
			}
			before := servers.Counts()[node.Protocol]
			proxyPort := startClient(t, node)
			proxy, _ := url.Parse(fmt.Sprintf("http://127.0.0.1:%d", proxyPort))
			client := &http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{Proxy: http.ProxyURL(proxy)}}
			// Through WireGuard the host's loopback is the server's tunnel address.
			target := wl.Addr().String()
			if node.Protocol == WireGuard {
				target = net.JoinHostPort(WireGuardGateway, fmt.Sprint(wl.Addr().(*net.TCPAddr).Port))
			}
			resp, err := client.Get("http://" + target + "/" + node.Protocol)
			if err != nil {
				t.Fatal(err)
			}
			body, _ := io.ReadAll(resp.Body)
			resp.Body.Close()
			if string(body) != "hello through /"+node.Protocol {
				t.Fatalf("body %q", body)
			}
			if after := servers.Counts()[node.Protocol]; after <= before {
				t.Fatalf("server saw no connection (%d before, %d after)", before, after)
			}
			last := servers.Connections()[len(servers.Connections())-1]
			if last.Destination != target {
				t.Fatalf("server routed to %q", last.Destination)
			}
		})
	}
}

func TestWrongCredentialsAreRejected(t *testing.T) {
	servers, err := Start(Options{Protocols: []string{VMess, Trojan}})
	if err != nil {
		t.Fatal(err)
	}
	defer servers.Close()
	for _, node := range servers.Nodes() {
		t.Run(node.Protocol, func(t *testing.T) {
			node.UUID = randomUUID()
			node.Password = "wrong"
			port := startClient(t, node)
			proxy, _ := url.Parse(fmt.Sprintf("http://127.0.0.1:%d", port))
			client := &http.Client{Timeout: 5 * time.Second, Transport: &http.Transport{Proxy: http.ProxyURL(proxy)}}
			if resp, err := client.Get("http://127.0.0.1:9/"); err == nil && resp.StatusCode == http.StatusOK {
				t.Fatal("request with wrong credentials succeeded")
			}
			if n := servers.Counts()[node.Protocol]; n != 0 {
				t.Fatalf("server routed %d connections for a stranger", n)
			}
		})
	}
}

func TestFixedPortAndCloseReleasesIt(t *testing.T) {
	port, err := freePort("127.0.0.1", VLESS)
	if err != nil {
		t.Fatal(err)
	}
	servers, err := Start(Options{Protocols: []string{VLESS}, Ports: map[string]int{VLESS: port}})
	if err != nil {
		t.Fatal(err)
	}
	if servers.Nodes()[0].Port != port {
		t.Fatalf("port %d, want %d", servers.Nodes()[0].Port, port)
	}
	if err := servers.Close(); err != nil {
		t.Fatal(err)
	}
	if c, err := net.DialTimeout("tcp", fmt.Sprintf("127.0.0.1:%d", port), time.Second); err == nil {
		c.Close()
		t.Fatal("port still open after Close")
	}
}

func TestSecretGivesTheSameCredentialsAgain(t *testing.T) {
	a := newSecrets("seed")
	b := newSecrets("seed")
	if a.uuid(VMess) != b.uuid(VMess) || a.text(Trojan) != b.text(Trojan) {
		t.Fatal("same seed, different credentials")
	}
	if a.text(Trojan) == a.text(Hysteria2) || a.text(Trojan) == newSecrets("other").text(Trojan) {
		t.Fatal("credentials do not depend on protocol and seed")
	}
	r := newSecrets("")
	if r.text(Trojan) == r.text(Trojan) {
		t.Fatal("no seed, yet repeated credentials")
	}
}
