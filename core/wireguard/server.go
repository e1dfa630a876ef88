package wireguard

import (
	"context"
	"errors"
	"fmt"
	"io"
	"net"
	"net/netip"
	"strconv"
	"strings"
	"sync"
	"time"

	"golang.zx2c4.com/wireguard/device"
	"gvisor.dev/gvisor/pkg/tcpip"
	"gvisor.dev/gvisor/pkg/tcpip/adapters/gonet"
	"gvisor.dev/gvisor/pkg/tcpip/header"
	"gvisor.dev/gvisor/pkg/tcpip/stack"
	"gvisor.dev/gvisor/pkg/tcpip/transport/tcp"
	"gvisor.dev/gvisor/pkg/tcpip/transport/udp"
	"gvisor.dev/gvisor/pkg/waiter"
)

// ServerOptions describe a loopback WireGuard server. Zero values give a
// fresh key pair for each side and a free port on 127.0.0.1.
type ServerOptions struct {
	Host string // listen address, default "127.0.0.1"
	Port int    // UDP port, 0 for a free one

	PrivateKey       string // server key, base64; fresh when empty
	ClientPrivateKey string // the one client's key, base64; fresh when empty

	// Tunnel addresses. Connections to the server's own address are relayed
	// to the host's loopback (the stacks refuse loopback destinations from
	// outside), which is how tests reach servers on 127.0.0.1.
	ServerAddress netip.Addr   // default 10.77.0.1
	ClientAddress netip.Prefix // default 10.77.0.2/32

	MTU int // default DefaultMTU

	// Dial makes the real connection for each flow; default net.Dialer.
	Dial func(ctx context.Context, network, address string) (net.Conn, error)
	// OnConnection, when set, is told of every accepted flow.
	OnConnection func(network, destination string)
	// UDPIdle ends a relayed UDP flow after this long without traffic; default 1 minute.
	UDPIdle time.Duration
}

// Connection is one flow the server accepted from the tunnel.
type Connection struct {
	Network     string // "tcp" or "udp"
	Destination string // host:port as the client asked for it
}

// Server is a running WireGuard peer with one client.
type Server struct {
	// What a client needs, as the node record carries it.
	Host             string
	Port             int
	PublicKey        string // server public key, base64
	ClientPrivateKey string // base64
	ClientAddress    string // CIDR text, e.g. "10.77.0.2/32"

	opts   ServerOptions
	device *device.Device
	tun    *stackDevice
	ctx    context.Context
	cancel context.CancelFunc
	flows  sync.WaitGroup

	mu          sync.Mutex
	connections []Connection
	closed      bool
}

// StartServer runs the server until Close.
func StartServer(opts ServerOptions) (*Server, error) {
	if opts.Host == "" {
		opts.Host = "127.0.0.1"
	}
	if !opts.ServerAddress.IsValid() {
		opts.ServerAddress = netip.MustParseAddr("10.77.0.1")
	}
	if !opts.ClientAddress.IsValid() {
		opts.ClientAddress = netip.MustParsePrefix("10.77.0.2/32")
	}
	if opts.MTU == 0 {
		opts.MTU = DefaultMTU
	}
	if opts.Dial == nil {
		var d net.Dialer
		opts.Dial = d.DialContext
	}
	if opts.UDPIdle == 0 {
		opts.UDPIdle = time.Minute
	}
	host := net.ParseIP(strings.Trim(opts.Host, "[]"))
	if host == nil {
		return nil, fmt.Errorf("listen host must be an address: %q", opts.Host)
	}
	var err error
	serverKey, clientKey := opts.PrivateKey, opts.ClientPrivateKey
	if serverKey == "" {
		if serverKey, _, err = NewKeyPair(); err != nil {
			return nil, err
		}
	}
	if clientKey == "" {
		if clientKey, _, err = NewKeyPair(); err != nil {
			return nil, err
		}
	}
	serverPublic, err := PublicKey(serverKey)
	if err != nil {
		return nil, errors.New("invalid server private key")
	}
	clientPublic, err := PublicKey(clientKey)
	if err != nil {
		return nil, errors.New("invalid client private key")
	}
	serverHex, _ := decodeKey("private key", serverKey)
	clientPublicHex, _ := decodeKey("public key", clientPublic)

	var addresses []tcpip.ProtocolAddress
	addr := opts.ServerAddress.Unmap()
	proto := header.IPv4ProtocolNumber
	if addr.Is6() {
		proto = header.IPv6ProtocolNumber
	}
	addresses = append(addresses, tcpip.ProtocolAddress{
		Protocol:          proto,
		AddressWithPrefix: tcpip.AddrFromSlice(addr.AsSlice()).WithPrefix(),
	})
	tunDevice, err := newStackDevice(opts.MTU, addresses)
	if err != nil {
		return nil, err
	}

	s := &Server{
		Host:             opts.Host,
		PublicKey:        serverPublic,
		ClientPrivateKey: clientKey,
		ClientAddress:    opts.ClientAddress.String(),
		opts:             opts,
		tun:              tunDevice,
	}
	s.ctx, s.cancel = context.WithCancel(context.Background())
	tcpForwarder := tcp.NewForwarder(tunDevice.stack, 0, 1024, s.acceptTCP)
	tunDevice.stack.SetTransportProtocolHandler(tcp.ProtocolNumber, tcpForwarder.HandlePacket)
	udpForwarder := udp.NewForwarder(tunDevice.stack, s.acceptUDP)
	tunDevice.stack.SetTransportProtocolHandler(udp.ProtocolNumber, udpForwarder.HandlePacket)

	bind := newPacketBind(func(port uint16) (net.PacketConn, error) {
		return net.ListenUDP("udp", &net.UDPAddr{IP: host, Port: int(port)})
	})
	s.device = device.NewDevice(tunDevice, bind, device.NewLogger(device.LogLevelSilent, ""))
	config := "private_key=" + serverHex + "\n" +
		"listen_port=" + strconv.Itoa(opts.Port) + "\n" +
		"public_key=" + clientPublicHex + "\n" +
		"allowed_ip=" + opts.ClientAddress.Masked().String() + "\n"
	if err := s.device.IpcSet(config); err != nil {
		s.Close()
		return nil, fmt.Errorf("configure server: %w", err)
	}
	if err := s.device.Up(); err != nil {
		s.Close()
		return nil, fmt.Errorf("start server: %w", err)
	}
	s.Port, err = checkListenPort(s.device, opts.Port)
	if err != nil {
		s.Close()
		return nil, err
	}
	return s, nil
}

// checkListenPort reads the port the device bound and insists on the one
// asked for: a device that failed to bind it falls back to a random port.
func checkListenPort(dev *device.Device, want int) (int, error) {
	state, err := dev.IpcGet()
	if err != nil {
		return 0, err
	}
	for _, line := range strings.Split(state, "\n") {
		if value, ok := strings.CutPrefix(line, "listen_port="); ok {
			port, err := strconv.Atoi(value)
			if err != nil {
				return 0, err
			}
			if want != 0 && port != want {
				return 0, fmt.Errorf("listen_port %d is not available", want)
			}
			return port, nil
		}
	}
	return 0, errors.New("device has no listen port")
}

// Count is the number of flows accepted so far.
func (s *Server) Count() int {
	s.mu.Lock()
	defer s.mu.Unlock()
	return len(s.connections)
}

// Connections lists the accepted flows in order.
func (s *Server) Connections() []Connection {
	s.mu.Lock()
	defer s.mu.Unlock()
	return append([]Connection(nil), s.connections...)
}

// Close stops the server, releasing its UDP port, and ends every relay.
func (s *Server) Close() error {
	s.mu.Lock()
	if s.closed {
		s.mu.Unlock()
		return nil
	}
	s.closed = true
	s.mu.Unlock()
	s.cancel()
	s.device.Close() // closes the bind and the stack device too
	s.flows.Wait()
	return nil
}

// target is where a flow really goes: the client's destination, or the
// host's loopback for the server's own tunnel address.
func (s *Server) target(id stack.TransportEndpointID) (shown, real string) {
	dst, _ := netip.AddrFromSlice(id.LocalAddress.AsSlice())
	dst = dst.Unmap()
	shown = netip.AddrPortFrom(dst, id.LocalPort).String()
	if dst == s.opts.ServerAddress.Unmap() {
		loopback := netip.MustParseAddr("127.0.0.1")
		if dst.Is6() {
			loopback = netip.IPv6Loopback()
		}
		dst = loopback
	}
	return shown, netip.AddrPortFrom(dst, id.LocalPort).String()
}

func (s *Server) record(network, destination string) bool {
	s.mu.Lock()
	if s.closed {
		s.mu.Unlock()
		return false
	}
	s.connections = append(s.connections, Connection{Network: network, Destination: destination})
	s.flows.Add(1)
	s.mu.Unlock()
	if s.opts.OnConnection != nil {
		s.opts.OnConnection(network, destination)
	}
	return true
}

func (s *Server) acceptTCP(r *tcp.ForwarderRequest) {
	shown, real := s.target(r.ID())
	ctx, cancel := context.WithTimeout(s.ctx, 10*time.Second)
	remote, err := s.opts.Dial(ctx, "tcp", real)
	cancel()
	if err != nil {
		r.Complete(true) // refuse, as the destination did
		return
	}
	var wq waiter.Queue
	ep, tcpErr := r.CreateEndpoint(&wq)
	if tcpErr != nil {
		remote.Close()
		r.Complete(true)
		return
	}
	r.Complete(false)
	local := gonet.NewTCPConn(&wq, ep)
	if !s.record("tcp", shown) {
		local.Close()
		remote.Close()
		return
	}
	go func() {
		defer s.flows.Done()
		relayStreams(s.ctx, local, remote)
	}()
}

func (s *Server) acceptUDP(r *udp.ForwarderRequest) {
	shown, real := s.target(r.ID())
	var wq waiter.Queue
	ep, tcpErr := r.CreateEndpoint(&wq)
	if tcpErr != nil {
		return
	}
	local := gonet.NewUDPConn(&wq, ep)
	remote, err := s.opts.Dial(s.ctx, "udp", real)
	if err != nil {
		local.Close()
		return
	}
	if !s.record("udp", shown) {
		local.Close()
		remote.Close()
		return
	}
	go func() {
		defer s.flows.Done()
		relayDatagrams(s.ctx, local, remote, s.opts.UDPIdle)
	}()
}

// relayStreams copies both ways, passing on half-closes, until both ends are done.
func relayStreams(ctx context.Context, a, b net.Conn) {
	stop := context.AfterFunc(ctx, func() { a.Close(); b.Close() })
	defer stop()
	var wg sync.WaitGroup
	wg.Add(2)
	copyHalf := func(dst, src net.Conn) {
		defer wg.Done()
		io.Copy(dst, src)
		if cw, ok := dst.(interface{ CloseWrite() error }); ok {
			cw.CloseWrite()
		} else {
			dst.Close()
		}
	}
	go copyHalf(a, b)
	go copyHalf(b, a)
	wg.Wait()
	a.Close()
	b.Close()
}

// relayDatagrams copies datagrams both ways until neither side has sent
// anything for idle.
func relayDatagrams(ctx context.Context, a, b net.Conn, idle time.Duration) {
	stop := context.AfterFunc(ctx, func() { a.Close(); b.Close() })
	defer stop()
	var last sync.Mutex
	seen := time.Now()
	touch := func() { last.Lock(); seen = time.Now(); last.Unlock() }
	idleFor := func() time.Duration { last.Lock(); defer last.Unlock(); return time.Since(seen) }
	var wg sync.WaitGroup
	wg.Add(2)
	copyOne := func(dst, src net.Conn) {
		defer wg.Done()
		defer a.Close()
		defer b.Close()
		buf := make([]byte, 65535)
		for {
			src.SetReadDeadline(time.Now().Add(idle))
			n, err := src.Read(buf)
			if err != nil {
				var ne net.Error
				if errors.As(err, &ne) && ne.Timeout() && idleFor() < idle {
					continue // the other direction is still busy
				}
				return
			}
			touch()
			if _, err := dst.Write(buf[:n]); err != nil {
				return
			}
		}
	}
	go copyOne(a, b)
	go copyOne(b, a)
	wg.Wait()
}
