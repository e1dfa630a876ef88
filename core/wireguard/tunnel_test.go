package wireguard

import (
	"bufio"
	"context"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"os/exec"
	"strings"
	"testing"
	"time"
)

// The system-tunnel case, in two network namespaces joined by a veth pair:
// the server listens on the far side, the client engine captures all traffic
// with a tun inbound and auto_route. The tunnel's own datagrams must leave by
// the real interface (the engine's dialer), or they would loop into the tun.
//
// The test binary runs itself in each namespace; LANTU_WG_ROLE picks the part.
func TestSystemTunnel(t *testing.T) {
	switch os.Getenv("LANTU_WG_ROLE") {
	case "server":
		runTunnelServer(t)
		return
	case "client":
		runTunnelClient(t)
		return
	}
	if os.Geteuid() != 0 {
		t.Skip("needs root: network namespaces and a tun device")
	}
	ipTool, err := exec.LookPath("ip")
	if err != nil {
		t.Skip("needs iproute2")
	}
	if _, err := os.Stat("/dev/net/tun"); err != nil {
		t.Skip("needs /dev/net/tun")
	}
	id := os.Getpid() % 100000
	nsClient, nsServer := fmt.Sprintf("lwgc%d", id), fmt.Sprintf("lwgs%d", id)
	vethClient, vethServer := fmt.Sprintf("lwgc%d", id), fmt.Sprintf("lwgs%d", id)
	ip := func(args ...string) {
		t.Helper()
		if out, err := exec.Command(ipTool, args...).CombinedOutput(); err != nil {
			t.Fatalf("ip %s: %v: %s", strings.Join(args, " "), err, out)
		}
	}
	ip("netns", "add", nsClient)
	t.Cleanup(func() { exec.Command(ipTool, "netns", "del", nsClient).Run() })
	ip("netns", "add", nsServer)
	t.Cleanup(func() { exec.Command(ipTool, "netns", "del", nsServer).Run() })
	ip("link", "add", vethClient, "netns", nsClient, "type", "veth", "peer", "name", vethServer, "netns", nsServer)
	ip("-n", nsClient, "link", "set", "lo", "up")
	ip("-n", nsServer, "link", "set", "lo", "up")
	ip("-n", nsClient, "addr", "add", "192.0.2.2/24", "dev", vethClient)
	ip("-n", nsServer, "addr", "add", "192.0.2.1/24", "dev", vethServer)
	ip("-n", nsClient, "link", "set", vethClient, "up")
	ip("-n", nsServer, "link", "set", vethServer, "up")
	ip("-n", nsClient, "route", "add", "default", "via", "192.0.2.1")
	// The server's address is reached only by the default route, which the
	// tun takes over; a connected subnet would bypass it.
	ip("-n", nsServer, "addr", "add", "198.51.100.1/32", "dev", "lo")

	self, err := os.Executable()
	if err != nil {
		t.Fatal(err)
	}
	child := func(ns, role string, env ...string) *exec.Cmd {
		cmd := exec.Command(ipTool, "netns", "exec", ns, self, "-test.run=^TestSystemTunnel$", "-test.v", "-test.count=1")
		cmd.Env = append(os.Environ(), append(env, "LANTU_WG_ROLE="+role)...)
		return cmd
	}

	server := child(nsServer, "server")
	serverIn, _ := server.StdinPipe()
	serverOut, _ := server.StdoutPipe()
	server.Stderr = os.Stderr
	if err := server.Start(); err != nil {
		t.Fatal(err)
	}
	defer server.Process.Kill()
	lines := bufio.NewScanner(serverOut)
	var node string
	for lines.Scan() {
		if v, ok := strings.CutPrefix(lines.Text(), "NODE "); ok {
			node = v
			break
		}
	}
	if node == "" {
		t.Fatal("server part printed no node")
	}

	client := child(nsClient, "client", "LANTU_WG_NODE="+node)
	out, err := client.CombinedOutput()
	if err != nil || !strings.Contains(string(out), "--- PASS") {
		t.Fatalf("client part failed: %v\n%s", err, out)
	}

	serverIn.Close()
	count := -1
	for lines.Scan() {
		if v, ok := strings.CutPrefix(lines.Text(), "COUNT "); ok {
			fmt.Sscan(v, &count)
		}
	}
	server.Wait()
	if count != 1 {
		t.Fatalf("server relayed %d flows, want 1", count)
	}
}

type tunnelNode struct {
	Port       int    `json:"port"`
	PublicKey  string `json:"publicKey"`
	PrivateKey string `json:"privateKey"`
	Address    string `json:"address"`
	WebPort    int    `json:"webPort"`
	Token      string `json:"token"`
}

func runTunnelServer(t *testing.T) {
	s, err := StartServer(ServerOptions{Host: "198.51.100.1"})
	if err != nil {
		t.Fatal(err)
	}
	defer s.Close()
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer l.Close()
	token, _, _ := NewKeyPair()
	go http.Serve(l, http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) { io.WriteString(w, token) }))
	node, _ := json.Marshal(tunnelNode{s.Port, s.PublicKey, s.ClientPrivateKey, s.ClientAddress, l.Addr().(*net.TCPAddr).Port, token})
	fmt.Printf("NODE %s\n", node)
	io.Copy(io.Discard, os.Stdin) // until the parent is done
	fmt.Printf("COUNT %d\n", s.Count())
}

func runTunnelClient(t *testing.T) {
	var node tunnelNode
	if err := json.Unmarshal([]byte(os.Getenv("LANTU_WG_NODE")), &node); err != nil {
		t.Fatal(err)
	}
	// The shape the client writes for the system tunnel.
	doc := fmt.Sprintf(`{
  "log": {"level": "warn"},
  "inbounds": [{"type": "tun", "tag": "tun-in", "stack": "gvisor", "auto_route": true, "strict_route": true, "mtu": 1420, "address": ["10.0.0.2/24"]}],
  "endpoints": [{"type": "wireguard", "tag": "proxy", "address": [%q], "private_key": %q,
    "peers": [{"address": "198.51.100.1", "port": %d, "public_key": %q, "allowed_ips": ["0.0.0.0/0", "::/0"]}]}],
  "outbounds": [{"type": "direct", "tag": "direct"}],
  "route": {"auto_detect_interface": true, "final": "proxy"}
}`, node.Address, node.PrivateKey, node.Port, node.PublicKey)
	b, _ := startBox(t, doc)
	defer b.Close()

	// A plain request: only the tun can carry it to the server's tunnel address.
	client := &http.Client{Timeout: 10 * time.Second, Transport: &http.Transport{DisableKeepAlives: true}}
	ctx, cancel := context.WithTimeout(context.Background(), 15*time.Second)
	defer cancel()
	req, _ := http.NewRequestWithContext(ctx, "GET", fmt.Sprintf("http://10.77.0.1:%d/", node.WebPort), nil)
	resp, err := client.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	body, _ := io.ReadAll(resp.Body)
	resp.Body.Close()
	if string(body) != node.Token {
		t.Fatalf("got %q through the tunnel", body)
	}
}
