// Package wireguard is the engine's "wireguard" endpoint built on upstream
// wireguard-go and its userspace network stack, plus a loopback WireGuard
// server for the demo and the tests.
package wireguard

import (
	"context"
	"errors"
	"fmt"
	"net"
	"net/netip"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/adapter/endpoint"
	"github.com/sagernet/sing-box/common/dialer"
	"github.com/sagernet/sing-box/common/iponly"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/bufio"
	M "github.com/sagernet/sing/common/metadata"
	N "github.com/sagernet/sing/common/network"
	"github.com/sagernet/sing/service"
	"golang.zx2c4.com/wireguard/device"
	"golang.zx2c4.com/wireguard/tun/netstack"
)

// DefaultMTU leaves room for the WireGuard and outer IP/UDP headers on a
// 1500-byte path.
const DefaultMTU = 1408

var (
	_ adapter.Endpoint                   = (*Endpoint)(nil)
	_ adapter.InterfaceUpdateListener    = (*Endpoint)(nil)
	_ dialer.PacketDialerWithDestination = (*Endpoint)(nil)
)

type peer struct {
	host      string // address or name, resolved at start
	port      uint16
	publicKey string // hex
	psk       string // hex, may be empty
	allowed   []netip.Prefix
	keepalive uint16
	reserved  [3]byte
}

// Endpoint is one WireGuard interface whose packets never touch the host's
// network stack: connections are made inside a userspace stack and leave
// through the tunnel.
type Endpoint struct {
	endpoint.Adapter
	ctx        context.Context
	logger     log.ContextLogger
	dnsRouter  adapter.DNSRouter
	dialer     N.Dialer
	addresses  []netip.Prefix
	mtu        int
	privateKey string // hex
	listenPort uint16
	peers      []peer

	access  sync.Mutex
	device  *device.Device
	net     *netstack.Net
	started atomic.Bool
}

// NewEndpoint checks the options and prepares the endpoint; nothing is
// opened before Start, so a document can be checked without side effects.
func NewEndpoint(ctx context.Context, router adapter.Router, logger log.ContextLogger, tag string, options option.WireGuardEndpointOptions) (adapter.Endpoint, error) {
	if options.System {
		return nil, errors.New("system WireGuard interfaces are not supported; only the userspace stack is")
	}
	if len(options.Address) == 0 {
		return nil, errors.New("missing interface address")
	}
	if options.Detour != "" && options.ListenPort != 0 {
		return nil, errors.New("`listen_port` cannot be used with `detour`")
	}
	if len(options.Peers) == 0 {
		return nil, errors.New("missing peers")
	}
	privateKey, err := decodeKey("private_key", options.PrivateKey)
	if err != nil {
		return nil, err
	}
	e := &Endpoint{
		Adapter:    endpoint.NewAdapterWithDialerOptions(C.TypeWireGuard, tag, []string{N.NetworkTCP, N.NetworkUDP}, options.DialerOptions),
		ctx:        ctx,
		logger:     logger,
		dnsRouter:  service.FromContext[adapter.DNSRouter](ctx),
		privateKey: privateKey,
		listenPort: options.ListenPort,
		mtu:        DefaultMTU,
	}
	if options.MTU != 0 {
		if options.MTU < 576 || options.MTU > 65535 {
			return nil, fmt.Errorf("invalid mtu %d", options.MTU)
		}
		e.mtu = int(options.MTU)
	}
	for _, prefix := range options.Address {
		if !prefix.IsValid() {
			return nil, errors.New("invalid interface address")
		}
		e.addresses = append(e.addresses, netip.PrefixFrom(prefix.Addr().Unmap(), prefix.Bits()))
	}
	remoteIsDomain := false
	for i, p := range options.Peers {
		if p.Address == "" || p.Port == 0 {
			return nil, fmt.Errorf("peer %d: missing address or port", i)
		}
		publicKey, err := decodeKey(fmt.Sprintf("peer %d public_key", i), p.PublicKey)
		if err != nil {
			return nil, err
		}
		var psk string
		if p.PreSharedKey != "" {
			if psk, err = decodeKey(fmt.Sprintf("peer %d pre_shared_key", i), p.PreSharedKey); err != nil {
				return nil, err
			}
		}
		if len(p.Reserved) != 0 && len(p.Reserved) != 3 {
			return nil, fmt.Errorf("peer %d: reserved takes 3 bytes", i)
		}
		allowed := []netip.Prefix(p.AllowedIPs)
		if len(allowed) == 0 {
			allowed = []netip.Prefix{netip.MustParsePrefix("0.0.0.0/0"), netip.MustParsePrefix("::/0")}
		}
		pr := peer{
			host:      strings.Trim(p.Address, "[]"),
			port:      p.Port,
			publicKey: publicKey,
			psk:       psk,
			allowed:   allowed,
			keepalive: p.PersistentKeepaliveInterval,
		}
		copy(pr.reserved[:], p.Reserved)
		if !M.ParseAddr(pr.host).IsValid() {
			remoteIsDomain = true
		}
		e.peers = append(e.peers, pr)
	}
	e.dialer, err = dialer.NewWithOptions(dialer.Options{
		Context:          ctx,
		Options:          options.DialerOptions,
		RemoteIsDomain:   remoteIsDomain,
		ResolverOnDetour: true,
	})
	if err != nil {
		return nil, err
	}
	return e, nil
}

// Start brings the device up once the DNS router runs (post-start), since
// peer names may need it.
func (e *Endpoint) Start(stage adapter.StartStage) error {
	if stage != adapter.StartStatePostStart {
		return nil
	}
	e.access.Lock()
	defer e.access.Unlock()
	if e.device != nil {
		return nil
	}
	return e.startLocked()
}

func (e *Endpoint) startLocked() error {
	endpoints := make([]netip.AddrPort, len(e.peers))
	for i, p := range e.peers {
		addr, err := e.resolvePeer(p.host)
		if err != nil {
			return fmt.Errorf("resolve peer %s: %w", p.host, err)
		}
		endpoints[i] = netip.AddrPortFrom(addr, p.port)
	}
	local := make([]netip.Addr, len(e.addresses))
	for i, prefix := range e.addresses {
		local[i] = prefix.Addr()
	}
	tunDevice, tnet, err := netstack.CreateNetTUN(local, nil, e.mtu)
	if err != nil {
		return err
	}
	bind := newPacketBind(e.openSocket(endpoints[0]))
	for i, p := range e.peers {
		if p.reserved != [3]byte{} {
			bind.reserved[endpoints[i]] = p.reserved
		}
	}
	dev := device.NewDevice(tunDevice, bind, deviceLogger(e.logger))
	if err := dev.IpcSet(e.ipcConfig(endpoints)); err != nil {
		dev.Close()
		return fmt.Errorf("configure device: %w", err)
	}
	if err := dev.Up(); err != nil {
		dev.Close()
		return fmt.Errorf("bring device up: %w", err)
	}
	if e.listenPort != 0 {
		if _, err := checkListenPort(dev, int(e.listenPort)); err != nil {
			dev.Close()
			return err
		}
	}
	e.device, e.net = dev, tnet
	e.started.Store(true)
	return nil
}

// openSocket returns how the bind gets its socket: through the engine's
// dialer (detour, interface binding, auto-detected interface) unless a fixed
// listen port is asked for, which the dialer cannot give.
func (e *Endpoint) openSocket(firstPeer netip.AddrPort) func(uint16) (net.PacketConn, error) {
	if e.listenPort != 0 {
		return func(uint16) (net.PacketConn, error) {
			return net.ListenUDP("udp", &net.UDPAddr{Port: int(e.listenPort)})
		}
	}
	return func(uint16) (net.PacketConn, error) {
		return e.dialer.ListenPacket(e.ctx, M.SocksaddrFromNetIP(firstPeer))
	}
}

func (e *Endpoint) resolvePeer(host string) (netip.Addr, error) {
	if addr := M.ParseAddr(host); addr.IsValid() {
		return addr.Unmap(), nil
	}
	var addrs []netip.Addr
	var err error
	if e.dnsRouter != nil {
		var options adapter.DNSQueryOptions
		if rd, ok := e.dialer.(dialer.ResolveDialer); ok {
			options = rd.QueryOptions()
		}
		addrs, err = e.dnsRouter.Lookup(e.ctx, host, options)
	} else {
		addrs, err = net.DefaultResolver.LookupNetIP(e.ctx, "ip", host)
	}
	if err != nil {
		return netip.Addr{}, err
	}
	if len(addrs) == 0 {
		return netip.Addr{}, errors.New("no address")
	}
	return addrs[0].Unmap(), nil
}

func (e *Endpoint) ipcConfig(endpoints []netip.AddrPort) string {
	var b strings.Builder
	b.WriteString("private_key=" + e.privateKey + "\n")
	if e.listenPort != 0 {
		b.WriteString("listen_port=" + strconv.Itoa(int(e.listenPort)) + "\n")
	}
	b.WriteString("replace_peers=true\n")
	for i, p := range e.peers {
		b.WriteString("public_key=" + p.publicKey + "\n")
		if p.psk != "" {
			b.WriteString("preshared_key=" + p.psk + "\n")
		}
		b.WriteString("endpoint=" + endpoints[i].String() + "\n")
		if p.keepalive != 0 {
			b.WriteString("persistent_keepalive_interval=" + strconv.Itoa(int(p.keepalive)) + "\n")
		}
		b.WriteString("replace_allowed_ips=true\n")
		for _, prefix := range p.allowed {
			b.WriteString("allowed_ip=" + prefix.String() + "\n")
		}
	}
	return b.String()
}

// Close stops the device, which closes its socket and the userspace stack.
func (e *Endpoint) Close() error {
	e.access.Lock()
	defer e.access.Unlock()
	e.started.Store(false)
	if e.device != nil {
		e.device.Close()
		e.device, e.net = nil, nil
	}
	return nil
}

// InterfaceUpdated reopens the socket after a network change, so the tunnel
// follows the new default interface.
func (e *Endpoint) InterfaceUpdated(ctx context.Context) {
	if !e.started.Load() {
		return
	}
	go func() {
		e.access.Lock()
		defer e.access.Unlock()
		if e.device == nil || ctx.Err() != nil {
			return
		}
		if err := e.device.BindUpdate(); err != nil {
			e.logger.Error("wireguard: update bind: ", err)
		}
	}()
}

func (e *Endpoint) stack() (*netstack.Net, error) {
	e.access.Lock()
	defer e.access.Unlock()
	if !e.started.Load() || e.net == nil {
		return nil, errors.New("WireGuard is not ready yet")
	}
	return e.net, nil
}

// localFor picks the interface address of the destination's family.
func (e *Endpoint) localFor(addr netip.Addr) (netip.Addr, bool) {
	for _, prefix := range e.addresses {
		if prefix.Addr().Is4() == addr.Is4() {
			return prefix.Addr(), true
		}
	}
	return netip.Addr{}, false
}

// destinations resolves a destination to the addresses the tunnel can carry.
func (e *Endpoint) destinations(ctx context.Context, destination M.Socksaddr) ([]netip.Addr, error) {
	var addrs []netip.Addr
	switch {
	case destination.IsFqdn():
		var err error
		if e.dnsRouter != nil {
			addrs, err = e.dnsRouter.Lookup(ctx, destination.Fqdn, adapter.DNSQueryOptions{})
		} else {
			addrs, err = net.DefaultResolver.LookupNetIP(ctx, "ip", destination.Fqdn)
		}
		if err != nil {
			return nil, err
		}
	case destination.IsIP():
		addrs = []netip.Addr{destination.Addr}
	default:
		return nil, fmt.Errorf("invalid destination: %s", destination)
	}
	usable := addrs[:0:0]
	for _, addr := range addrs {
		addr = addr.Unmap()
		if _, ok := e.localFor(addr); ok {
			usable = append(usable, addr)
		}
	}
	if len(usable) == 0 {
		return nil, fmt.Errorf("no address of %s reachable through the tunnel", destination)
	}
	return usable, nil
}

func (e *Endpoint) DialContext(ctx context.Context, network string, destination M.Socksaddr) (net.Conn, error) {
	network = N.NetworkName(network)
	switch network {
	case N.NetworkTCP:
		e.logger.InfoContext(ctx, "outbound connection to ", destination)
	case N.NetworkUDP:
		e.logger.InfoContext(ctx, "outbound packet connection to ", destination)
	default:
		return nil, fmt.Errorf("unsupported network %s", network)
	}
	tnet, err := e.stack()
	if err != nil {
		return nil, err
	}
	addrs, err := e.destinations(ctx, destination)
	if err != nil {
		return nil, err
	}
	var lastErr error
	for _, addr := range addrs {
		remote := netip.AddrPortFrom(addr, destination.Port)
		var c net.Conn
		if network == N.NetworkTCP {
			c, err = tnet.DialContextTCPAddrPort(ctx, remote)
		} else {
			local, _ := e.localFor(addr)
			c, err = tnet.DialUDPAddrPort(netip.AddrPortFrom(local, 0), remote)
		}
		if err == nil {
			return c, nil
		}
		lastErr = err
		if ctx.Err() != nil {
			break
		}
	}
	return nil, lastErr
}

// ListenPacketWithDestination also reports the address a name resolved to,
// so the router can translate replies back to the name.
func (e *Endpoint) ListenPacketWithDestination(ctx context.Context, destination M.Socksaddr) (net.PacketConn, netip.Addr, error) {
	e.logger.InfoContext(ctx, "outbound packet connection to ", destination)
	tnet, err := e.stack()
	if err != nil {
		return nil, netip.Addr{}, err
	}
	addrs, err := e.destinations(ctx, destination)
	if err != nil {
		return nil, netip.Addr{}, err
	}
	local, _ := e.localFor(addrs[0])
	pc, err := tnet.ListenUDPAddrPort(netip.AddrPortFrom(local, 0))
	if err != nil {
		return nil, netip.Addr{}, err
	}
	return iponly.NewPacketConn(e.logger, udpAddrConn{pc}), addrs[0], nil
}

func (e *Endpoint) ListenPacket(ctx context.Context, destination M.Socksaddr) (net.PacketConn, error) {
	pc, addr, err := e.ListenPacketWithDestination(ctx, destination)
	if err != nil {
		return nil, err
	}
	if destination.IsFqdn() {
		return bufio.NewNATPacketConn(bufio.NewPacketConn(pc), M.SocksaddrFrom(addr, destination.Port), destination), nil
	}
	return pc, nil
}

// udpAddrConn lets the userspace stack's UDP socket take any net.Addr: it
// insists on *net.UDPAddr, the engine passes its own address type.
type udpAddrConn struct {
	net.PacketConn
}

func (c udpAddrConn) WriteTo(p []byte, addr net.Addr) (int, error) {
	if _, ok := addr.(*net.UDPAddr); !ok {
		destination := M.SocksaddrFromNet(addr)
		if !destination.IsIP() {
			return 0, fmt.Errorf("not an IP destination: %s", destination)
		}
		addr = destination.UDPAddr()
	}
	return c.PacketConn.WriteTo(p, addr)
}

// deviceLogger keeps the device's chatter (one line per worker routine) at
// trace level; its errors stay errors. Neither ever carries a key.
func deviceLogger(logger log.ContextLogger) *device.Logger {
	return &device.Logger{
		Verbosef: func(format string, args ...any) {
			logger.Trace("wireguard: ", fmt.Sprintf(format, args...))
		},
		Errorf: func(format string, args ...any) {
			logger.Error("wireguard: ", fmt.Sprintf(format, args...))
		},
	}
}
