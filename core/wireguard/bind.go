package wireguard

import (
	"errors"
	"net"
	"net/netip"
	"sync"

	M "github.com/sagernet/sing/common/metadata"
	"golang.zx2c4.com/wireguard/conn"
)

// packetBind carries the device's UDP datagrams over one net.PacketConn.
// The client opens it through the engine's dialer, so the tunnel's own
// traffic follows detour and interface binding and stays out of the tun
// inbound; the server opens a plain socket on its listen address.
type packetBind struct {
	listen func(port uint16) (net.PacketConn, error)

	// Bytes 1..3 of every datagram to and from a peer, for servers that
	// want them set; the protocol itself keeps them zero.
	reserved map[netip.AddrPort][3]byte

	mu   sync.Mutex
	conn net.PacketConn
}

var _ conn.Bind = (*packetBind)(nil)

func newPacketBind(listen func(port uint16) (net.PacketConn, error)) *packetBind {
	return &packetBind{listen: listen, reserved: make(map[netip.AddrPort][3]byte)}
}

func (b *packetBind) Open(port uint16) ([]conn.ReceiveFunc, uint16, error) {
	b.mu.Lock()
	defer b.mu.Unlock()
	if b.conn != nil {
		return nil, 0, conn.ErrBindAlreadyOpen
	}
	pc, err := b.listen(port)
	if err != nil {
		return nil, 0, err
	}
	b.conn = pc
	actual := M.SocksaddrFromNet(pc.LocalAddr()).Port
	return []conn.ReceiveFunc{b.receiver(pc)}, actual, nil
}

func (b *packetBind) receiver(pc net.PacketConn) conn.ReceiveFunc {
	return func(packets [][]byte, sizes []int, eps []conn.Endpoint) (int, error) {
		for {
			n, addr, err := pc.ReadFrom(packets[0])
			if err != nil {
				if b.current() != pc {
					// Closed or replaced: tell the device to stop this reader.
					return 0, net.ErrClosed
				}
				return 0, err
			}
			from := M.SocksaddrFromNet(addr).Unwrap().AddrPort()
			if !from.IsValid() {
				continue
			}
			if _, ok := b.reserved[from]; ok && n > 3 {
				packets[0][1], packets[0][2], packets[0][3] = 0, 0, 0
			}
			sizes[0] = n
			eps[0] = bindEndpoint(from)
			return 1, nil
		}
	}
}

func (b *packetBind) current() net.PacketConn {
	b.mu.Lock()
	defer b.mu.Unlock()
	return b.conn
}

func (b *packetBind) Close() error {
	b.mu.Lock()
	pc := b.conn
	b.conn = nil
	b.mu.Unlock()
	if pc == nil {
		return nil
	}
	return pc.Close()
}

func (b *packetBind) SetMark(uint32) error { return nil }

func (b *packetBind) Send(bufs [][]byte, ep conn.Endpoint) error {
	dst, ok := ep.(bindEndpoint)
	if !ok {
		return conn.ErrWrongEndpointType
	}
	pc := b.current()
	if pc == nil {
		return net.ErrClosed
	}
	reserved, withReserved := b.reserved[netip.AddrPort(dst)]
	to := net.UDPAddrFromAddrPort(netip.AddrPort(dst))
	for _, packet := range bufs {
		if withReserved && len(packet) > 3 {
			copy(packet[1:4], reserved[:])
		}
		if _, err := pc.WriteTo(packet, to); err != nil {
			return err
		}
	}
	return nil
}

func (b *packetBind) ParseEndpoint(s string) (conn.Endpoint, error) {
	addr, err := netip.ParseAddrPort(s)
	if err != nil {
		return nil, err
	}
	if !addr.Addr().IsValid() || addr.Port() == 0 {
		return nil, errors.New("invalid endpoint " + s)
	}
	return bindEndpoint(netip.AddrPortFrom(addr.Addr().Unmap(), addr.Port())), nil
}

func (b *packetBind) BatchSize() int { return 1 }

// bindEndpoint is a peer's UDP address; the source is whatever the socket picks.
type bindEndpoint netip.AddrPort

func (e bindEndpoint) ClearSrc()           {}
func (e bindEndpoint) SrcToString() string { return "" }
func (e bindEndpoint) DstToString() string { return netip.AddrPort(e).String() }
func (e bindEndpoint) DstIP() netip.Addr   { return netip.AddrPort(e).Addr() }
func (e bindEndpoint) SrcIP() netip.Addr   { return netip.Addr{} }

func (e bindEndpoint) DstToBytes() []byte {
	b, _ := netip.AddrPort(e).MarshalBinary()
	return b
}
