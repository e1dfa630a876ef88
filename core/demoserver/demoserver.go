// Package demoserver runs loopback proxy servers of every protocol the client
// speaks, through the same engine the client embeds, and describes them as the
// account service's node records. The reference service lists them in demo
// mode; the tests and benchmarks run them in a separate process.
package demoserver

import (
	"context"
	"crypto/ecdh"
	"crypto/rand"
	"crypto/sha256"
	"crypto/tls"
	"encoding/base64"
	"encoding/hex"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net"
	"net/netip"
	"strings"
	"sync"
	"time"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/adapter"
	"lantu/core/engine"
	"lantu/core/wireguard"
)

// Node is one node record in the form the account service delivers.
type Node struct {
	ID         string `json:"id"`
	Name       string `json:"name"`
	Protocol   string `json:"protocol"`
	Host       string `json:"host"`
	Port       int    `json:"port"`
	UUID       string `json:"uuid"`
	Password   string `json:"password"`
	Method     string `json:"method"`
	Security   string `json:"security"`
	Network    string `json:"network"`
	TLS        string `json:"tls"`
	ServerName string `json:"serverName"`
	PrivateKey string `json:"privateKey"`
	PublicKey  string `json:"publicKey"`
	Address    string `json:"address"`
	Insecure   bool   `json:"insecure"`
	Remark     string `json:"remark"`

	Path             string `json:"path,omitempty"`
	HostHeader       string `json:"hostHeader,omitempty"`
	ServiceName      string `json:"serviceName,omitempty"`
	ALPN             string `json:"alpn,omitempty"`
	Fingerprint      string `json:"fingerprint,omitempty"`
	RealityPublicKey string `json:"realityPublicKey,omitempty"`
	RealityShortID   string `json:"realityShortId,omitempty"`
	Flow             string `json:"flow,omitempty"`
	Obfs             string `json:"obfs,omitempty"`
	ObfsPassword     string `json:"obfsPassword,omitempty"`
	UpMbps           int    `json:"upMbps,omitempty"`
	DownMbps         int    `json:"downMbps,omitempty"`
}

// Protocol names as the service spells them.
const (
	Shadowsocks = "shadowsocks"
	VMess       = "vmess"
	VLESS       = "vless"
	Trojan      = "trojan"
	Hysteria2   = "hysteria2"
	WireGuard   = "wireguard"
)

// Kinds of node that services hand out and no packaged server speaks. They run
// only when asked for by name in Options.Protocols; the node's protocol is the
// one before the dash.
const (
	VMessGRPC        = "vmess-grpc"        // VMess over gRPC
	VLESSHTTPUpgrade = "vless-httpupgrade" // VLESS over HTTP upgrade, with a Host header
	VLESSReality     = "vless-reality"     // VLESS with REALITY and the vision flow
	Shadowsocks2022  = "shadowsocks-2022"  // 2022-blake3-aes-128-gcm
	Hysteria2Obfs    = "hysteria2-obfs"    // salamander obfuscation, bandwidth hints
	TrojanUTLS       = "trojan-utls"       // uTLS fingerprint and ALPN; no tls member
)

// Kinds lists the extra kinds, in a fixed order.
func Kinds() []string {
	return []string{VMessGRPC, VLESSHTTPUpgrade, VLESSReality, Shadowsocks2022, Hysteria2Obfs, TrojanUTLS}
}

// baseProtocol is the protocol a kind speaks.
func baseProtocol(kind string) string {
	protocol, _, _ := strings.Cut(kind, "-")
	return protocol
}

// WireGuardGateway is the WireGuard server's own tunnel address: connections
// to it are relayed to the server host's loopback, which is how a client
// reaches loopback services through that tunnel.
const WireGuardGateway = "10.77.0.1"

// Protocols lists the protocols served, in a fixed order.
func Protocols() []string {
	return []string{Shadowsocks, VMess, VLESS, Trojan, Hysteria2, WireGuard}
}

// Options selects what Start runs.
type Options struct {
	// Host is the loopback address to listen on; "127.0.0.1" when empty.
	Host string
	// Protocols to run; all of Protocols() when empty.
	Protocols []string
	// Ports fixes the port of a protocol; a free one is picked otherwise.
	Ports map[string]int
	// Secret, when set, derives every credential from it, so a server
	// restarted with the same Secret and Ports accepts the same clients.
	// Fresh random credentials are made otherwise.
	Secret string
}

// Connection is one connection a server accepted and routed on.
type Connection struct {
	Protocol    string `json:"protocol"`
	Destination string `json:"destination"`
}

// Servers is a running set of demo servers.
type Servers struct {
	box   *box.Box
	wg    *wireguard.Server
	nodes []Node
	kinds []string // kind of each node, same order
	// REALITY borrows the handshake of a real TLS server; ours is local.
	realityTarget net.Listener

	mu          sync.Mutex
	counts      map[string]int
	connections []Connection
	// OnConnection, when set before traffic arrives, is told of each one.
	OnConnection func(Connection)
}

// Start brings the servers up and returns once they listen.
func Start(opts Options) (*Servers, error) {
	host := opts.Host
	if host == "" {
		host = "127.0.0.1"
	}
	protocols := opts.Protocols
	if len(protocols) == 0 {
		protocols = Protocols()
	}
	cert, key, err := selfSignedPEM(host)
	if err != nil {
		return nil, err
	}
	secrets := newSecrets(opts.Secret)
	// A free port can be taken between picking and binding; try again then.
	var lastErr error
	for attempt := 0; attempt < 5; attempt++ {
		s, err := start(host, protocols, opts.Ports, cert, key, secrets)
		if err == nil {
			return s, nil
		}
		lastErr = err
		if !strings.Contains(err.Error(), "address already in use") {
			break
		}
	}
	return nil, lastErr
}

func start(host string, protocols []string, fixed map[string]int, cert, key string, secrets *secrets) (*Servers, error) {
	s := &Servers{counts: map[string]int{}}
	var inbounds []any
	for _, protocol := range protocols {
		if protocol == WireGuard {
			node, err := s.startWireGuard(host, fixed[protocol], secrets)
			if err != nil {
				s.Close()
				return nil, err
			}
			s.nodes = append(s.nodes, node)
			s.kinds = append(s.kinds, protocol)
			continue
		}
		port := fixed[protocol]
		if port == 0 {
			var err error
			if port, err = freePort(host, protocol); err != nil {
				return nil, err
			}
		}
		if protocol == VLESSReality && s.realityTarget == nil {
			if err := s.startRealityTarget(host, cert, key); err != nil {
				s.Close()
				return nil, err
			}
		}
		node, inbound, err := serverFor(protocol, host, port, cert, key, secrets)
		if err != nil {
			s.Close()
			return nil, err
		}
		if protocol == VLESSReality {
			addRealityServer(inbound, s.realityTarget.Addr().(*net.TCPAddr))
		}
		s.nodes = append(s.nodes, node)
		s.kinds = append(s.kinds, protocol)
		inbounds = append(inbounds, inbound)
	}
	if len(inbounds) == 0 {
		return s, nil
	}
	document := map[string]any{
		"log":       map[string]any{"level": "warn"},
		"inbounds":  inbounds,
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
		"route":     map[string]any{"final": "direct"},
	}
	text, err := json.Marshal(document)
	if err != nil {
		s.Close()
		return nil, err
	}
	ctx := engine.NewContext(context.Background())
	options, err := engine.Parse(ctx, text)
	if err != nil {
		s.Close()
		return nil, fmt.Errorf("decode server config: %w", err)
	}
	b, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		s.Close()
		return nil, fmt.Errorf("create servers: %w", err)
	}
	b.Router().AppendTracker(tracker{s})
	if err := b.Start(); err != nil {
		b.Close()
		s.Close()
		return nil, fmt.Errorf("start servers: %w", err)
	}
	s.box = b
	return s, nil
}

// Nodes returns the node records of the running servers.
func (s *Servers) Nodes() []Node {
	return append([]Node(nil), s.nodes...)
}

// Counts returns how many connections each protocol's server has accepted.
func (s *Servers) Counts() map[string]int {
	s.mu.Lock()
	defer s.mu.Unlock()
	out := make(map[string]int, len(s.kinds))
	for _, kind := range s.kinds {
		out[kind] = s.counts[kind]
	}
	return out
}

// Connections returns every connection accepted so far, oldest first.
func (s *Servers) Connections() []Connection {
	s.mu.Lock()
	defer s.mu.Unlock()
	return append([]Connection(nil), s.connections...)
}

// Close stops every server.
func (s *Servers) Close() error {
	var err error
	if s.realityTarget != nil {
		s.realityTarget.Close()
		s.realityTarget = nil
	}
	if s.wg != nil {
		err = s.wg.Close()
		s.wg = nil
	}
	if s.box != nil {
		if e := s.box.Close(); e != nil && !errors.Is(e, net.ErrClosed) && err == nil {
			err = e
		}
		s.box = nil
	}
	return err
}

// startWireGuard runs the WireGuard server, which lives beside the engine:
// the engine's own WireGuard is not part of this build.
func (s *Servers) startWireGuard(host string, port int, secrets *secrets) (Node, error) {
	serverKey, _, err := wireGuardKeyPair(secrets.bytes(WireGuard + "/server"))
	if err != nil {
		return Node{}, err
	}
	clientKey, _, err := wireGuardKeyPair(secrets.bytes(WireGuard + "/client"))
	if err != nil {
		return Node{}, err
	}
	srv, err := wireguard.StartServer(wireguard.ServerOptions{
		Host:             host,
		Port:             port,
		PrivateKey:       serverKey,
		ClientPrivateKey: clientKey,
		ServerAddress:    netip.MustParseAddr(WireGuardGateway),
		OnConnection: func(_, destination string) {
			s.recordConnection(Connection{Protocol: WireGuard, Destination: destination})
		},
	})
	if err != nil {
		return Node{}, fmt.Errorf("start WireGuard server: %w", err)
	}
	s.wg = srv
	return Node{
		ID:         "demo-" + WireGuard,
		Name:       "演示 WireGuard",
		Protocol:   WireGuard,
		Host:       srv.Host,
		Port:       srv.Port,
		Network:    "udp",
		PrivateKey: srv.ClientPrivateKey,
		PublicKey:  srv.PublicKey,
		Address:    srv.ClientAddress,
		Remark:     "loopback demo server",
	}, nil
}

func (s *Servers) startRealityTarget(host, cert, key string) error {
	pair, err := tls.X509KeyPair([]byte(cert), []byte(key))
	if err != nil {
		return err
	}
	l, err := tls.Listen("tcp", net.JoinHostPort(host, "0"), &tls.Config{Certificates: []tls.Certificate{pair}})
	if err != nil {
		return fmt.Errorf("start REALITY handshake server: %w", err)
	}
	s.realityTarget = l
	go func() {
		for {
			c, err := l.Accept()
			if err != nil {
				return
			}
			go func() {
				defer c.Close()
				c.SetDeadline(time.Now().Add(10 * time.Second))
				io.Copy(io.Discard, c)
			}()
		}
	}()
	return nil
}

func (s *Servers) record(metadata adapter.InboundContext) {
	protocol := strings.TrimSuffix(metadata.Inbound, "-in")
	s.recordConnection(Connection{Protocol: protocol, Destination: metadata.Destination.String()})
}

func (s *Servers) recordConnection(c Connection) {
	s.mu.Lock()
	s.counts[c.Protocol]++
	s.connections = append(s.connections, c)
	notify := s.OnConnection
	s.mu.Unlock()
	if notify != nil {
		notify(c)
	}
}

func serverFor(protocol, host string, port int, cert, key string, secrets *secrets) (Node, any, error) {
	node := Node{
		ID:       "demo-" + protocol,
		Protocol: baseProtocol(protocol),
		Host:     host,
		Port:     port,
		Network:  "tcp",
		Remark:   "loopback demo server",
	}
	tag := protocol + "-in"
	listen := map[string]any{"tag": tag, "type": node.Protocol, "listen": host, "listen_port": port}
	serverTLS := map[string]any{
		"enabled":     true,
		"server_name": "localhost",
		"certificate": cert,
		"key":         key,
	}
	switch protocol {
	case Shadowsocks:
		node.Name = "演示 Shadowsocks"
		node.Method = "aes-256-gcm"
		node.Password = secrets.text(protocol)
		listen["method"] = node.Method
		listen["password"] = node.Password
	case VMess:
		node.Name = "演示 VMess"
		node.UUID = secrets.uuid(protocol)
		node.Security = "auto"
		listen["users"] = []any{map[string]any{"name": "demo", "uuid": node.UUID, "alterId": 0}}
	case VLESS:
		node.Name = "演示 VLESS"
		node.UUID = secrets.uuid(protocol)
		listen["users"] = []any{map[string]any{"name": "demo", "uuid": node.UUID}}
	case Trojan:
		node.Name = "演示 Trojan"
		node.Password = secrets.text(protocol)
		node.TLS = "tls"
		node.ServerName = "localhost"
		node.Insecure = true // self-signed certificate
		listen["users"] = []any{map[string]any{"name": "demo", "password": node.Password}}
		listen["tls"] = serverTLS
	case Hysteria2:
		node.Name = "演示 Hysteria2"
		node.Network = "udp"
		node.Password = secrets.text(protocol)
		node.TLS = "tls"
		node.ServerName = "localhost"
		node.Insecure = true
		listen["users"] = []any{map[string]any{"name": "demo", "password": node.Password}}
		listen["tls"] = serverTLS
	case VMessGRPC:
		node.Name = "演示 VMess gRPC"
		node.UUID = secrets.uuid(protocol)
		node.Security = "auto"
		node.Network = "grpc"
		node.ServiceName = "demo.Tunnel"
		listen["users"] = []any{map[string]any{"name": "demo", "uuid": node.UUID, "alterId": 0}}
		listen["transport"] = map[string]any{"type": "grpc", "service_name": node.ServiceName}
	case VLESSHTTPUpgrade:
		node.Name = "演示 VLESS HTTPUpgrade"
		node.UUID = secrets.uuid(protocol)
		node.Network = "httpupgrade"
		node.Path = "/upgrade"
		node.HostHeader = "demo.example"
		listen["users"] = []any{map[string]any{"name": "demo", "uuid": node.UUID}}
		// The server checks the Host header, so a client that drops it fails.
		listen["transport"] = map[string]any{"type": "httpupgrade", "path": node.Path, "host": node.HostHeader}
	case VLESSReality:
		node.Name = "演示 VLESS REALITY"
		node.UUID = secrets.uuid(protocol)
		node.TLS = "reality"
		node.ServerName = "localhost"
		node.Flow = "xtls-rprx-vision"
		node.RealityShortID = realityShortID
		private, public, err := realityKeys(secrets)
		if err != nil {
			return node, nil, err
		}
		node.RealityPublicKey = public
		listen["users"] = []any{map[string]any{"name": "demo", "uuid": node.UUID, "flow": node.Flow}}
		// The handshake target is filled in by the caller, which runs it.
		listen["tls"] = map[string]any{
			"enabled":     true,
			"server_name": node.ServerName,
			"reality": map[string]any{
				"enabled":     true,
				"private_key": private,
				"short_id":    []string{realityShortID},
			},
		}
	case Shadowsocks2022:
		node.Name = "演示 Shadowsocks 2022"
		node.Method = "2022-blake3-aes-128-gcm"
		node.Password = base64.StdEncoding.EncodeToString(secrets.bytes(protocol)[:16])
		listen["method"] = node.Method
		listen["password"] = node.Password
	case Hysteria2Obfs:
		node.Name = "演示 Hysteria2 混淆"
		node.Network = "udp"
		node.Password = secrets.text(protocol)
		node.TLS = "tls"
		node.ServerName = "localhost"
		node.Insecure = true
		node.Obfs = "salamander"
		node.ObfsPassword = secrets.text(protocol + "/obfs")
		node.UpMbps, node.DownMbps = 100, 100
		listen["users"] = []any{map[string]any{"name": "demo", "password": node.Password}}
		listen["tls"] = serverTLS
		listen["obfs"] = map[string]any{"type": node.Obfs, "password": node.ObfsPassword}
	case TrojanUTLS:
		node.Name = "演示 Trojan uTLS"
		node.Password = secrets.text(protocol)
		node.ServerName = "localhost"
		node.Insecure = true
		node.Fingerprint = "chrome"
		node.ALPN = "http/1.1"
		listen["users"] = []any{map[string]any{"name": "demo", "password": node.Password}}
		utlsTLS := map[string]any{"alpn": []string{node.ALPN}}
		for k, v := range serverTLS {
			utlsTLS[k] = v
		}
		listen["tls"] = utlsTLS
	default:
		return node, nil, fmt.Errorf("unknown protocol %q", protocol)
	}
	return node, listen, nil
}

const realityShortID = "0123abcd"

// realityKeys is the REALITY X25519 pair, base64url without padding as the
// engine writes them.
func realityKeys(secrets *secrets) (private, public string, err error) {
	key, err := ecdh.X25519().NewPrivateKey(secrets.bytes(VLESSReality + "/key"))
	if err != nil {
		return "", "", err
	}
	enc := base64.RawURLEncoding
	return enc.EncodeToString(key.Bytes()), enc.EncodeToString(key.PublicKey().Bytes()), nil
}

func addRealityServer(inbound any, target *net.TCPAddr) {
	reality := inbound.(map[string]any)["tls"].(map[string]any)["reality"].(map[string]any)
	reality["handshake"] = map[string]any{"server": target.IP.String(), "server_port": target.Port}
}

// freePort asks the kernel for a port the protocol's transport can bind.
func freePort(host, protocol string) (int, error) {
	if p := baseProtocol(protocol); p == Hysteria2 || p == WireGuard {
		c, err := net.ListenPacket("udp", net.JoinHostPort(host, "0"))
		if err != nil {
			return 0, err
		}
		defer c.Close()
		return c.LocalAddr().(*net.UDPAddr).Port, nil
	}
	l, err := net.Listen("tcp", net.JoinHostPort(host, "0"))
	if err != nil {
		return 0, err
	}
	defer l.Close()
	return l.Addr().(*net.TCPAddr).Port, nil
}

func randomBytes(n int) []byte {
	b := make([]byte, n)
	if _, err := rand.Read(b); err != nil {
		panic(err) // crypto/rand does not fail on Linux
	}
	return b
}

// secrets hands out credentials: random ones, or ones derived from a seed.
type secrets struct{ seed string }

func newSecrets(seed string) *secrets { return &secrets{seed} }

func (s *secrets) bytes(label string) []byte {
	if s.seed == "" {
		return randomBytes(32)
	}
	sum := sha256.Sum256([]byte(s.seed + "\x00" + label))
	return sum[:]
}

func (s *secrets) text(label string) string { return hex.EncodeToString(s.bytes(label)[:16]) }

func (s *secrets) uuid(label string) string { return formatUUID(s.bytes(label)[:16]) }

func randomUUID() string { return formatUUID(randomBytes(16)) }

func formatUUID(b []byte) string {
	b = append([]byte(nil), b...)
	b[6] = b[6]&0x0f | 0x40
	b[8] = b[8]&0x3f | 0x80
	h := hex.EncodeToString(b)
	return h[0:8] + "-" + h[8:12] + "-" + h[12:16] + "-" + h[16:20] + "-" + h[20:32]
}
