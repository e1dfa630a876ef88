package wireguard

import (
	"context"
	"errors"
	"os"
	"sync"

	"golang.zx2c4.com/wireguard/tun"
	"gvisor.dev/gvisor/pkg/buffer"
	"gvisor.dev/gvisor/pkg/tcpip"
	"gvisor.dev/gvisor/pkg/tcpip/header"
	"gvisor.dev/gvisor/pkg/tcpip/link/channel"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv4"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv6"
	"gvisor.dev/gvisor/pkg/tcpip/stack"
	"gvisor.dev/gvisor/pkg/tcpip/transport/icmp"
	"gvisor.dev/gvisor/pkg/tcpip/transport/tcp"
	"gvisor.dev/gvisor/pkg/tcpip/transport/udp"
)

const stackNIC tcpip.NICID = 1

// stackDevice is the server's tun.Device: decrypted packets go into a gVisor
// stack that accepts every destination (promiscuous) and answers as that
// destination (spoofing), so its forwarders can relay to the real hosts.
type stackDevice struct {
	stack  *stack.Stack
	link   *channel.Endpoint
	mtu    int
	events chan tun.Event

	ctx       context.Context
	cancel    context.CancelFunc
	closeOnce sync.Once
}

var _ tun.Device = (*stackDevice)(nil)

func newStackDevice(mtu int, addresses []tcpip.ProtocolAddress) (*stackDevice, error) {
	s := stack.New(stack.Options{
		NetworkProtocols:   []stack.NetworkProtocolFactory{ipv4.NewProtocol, ipv6.NewProtocol},
		TransportProtocols: []stack.TransportProtocolFactory{tcp.NewProtocol, udp.NewProtocol, icmp.NewProtocol4, icmp.NewProtocol6},
	})
	link := channel.New(512, uint32(mtu), "")
	fail := func(what string, err tcpip.Error) (*stackDevice, error) {
		s.Close()
		return nil, errors.New(what + ": " + err.String())
	}
	if err := s.CreateNIC(stackNIC, link); err != nil {
		return fail("create NIC", err)
	}
	if err := s.SetPromiscuousMode(stackNIC, true); err != nil {
		return fail("promiscuous mode", err)
	}
	if err := s.SetSpoofing(stackNIC, true); err != nil {
		return fail("spoofing", err)
	}
	for _, address := range addresses {
		if err := s.AddProtocolAddress(stackNIC, address, stack.AddressProperties{}); err != nil {
			return fail("add address", err)
		}
	}
	s.SetRouteTable([]tcpip.Route{
		{Destination: header.IPv4EmptySubnet, NIC: stackNIC},
		{Destination: header.IPv6EmptySubnet, NIC: stackNIC},
	})
	sack := tcpip.TCPSACKEnabled(true)
	s.SetTransportProtocolOption(tcp.ProtocolNumber, &sack)

	// No EventUp: the device would bring itself up on its own and race the
	// configuration; the server calls Up itself once configured.
	d := &stackDevice{stack: s, link: link, mtu: mtu, events: make(chan tun.Event)}
	d.ctx, d.cancel = context.WithCancel(context.Background())
	return d, nil
}

func (d *stackDevice) File() *os.File           { return nil }
func (d *stackDevice) MTU() (int, error)        { return d.mtu, nil }
func (d *stackDevice) Name() (string, error)    { return "lantu-wg-server", nil }
func (d *stackDevice) Events() <-chan tun.Event { return d.events }
func (d *stackDevice) BatchSize() int           { return 1 }

// Read hands the device the next packet the stack wants to send.
func (d *stackDevice) Read(bufs [][]byte, sizes []int, offset int) (int, error) {
	pkt := d.link.ReadContext(d.ctx)
	if pkt == nil {
		return 0, os.ErrClosed
	}
	defer pkt.DecRef()
	view := pkt.ToView()
	defer view.Release()
	n := copy(bufs[0][offset:], view.AsSlice())
	sizes[0] = n
	return 1, nil
}

// Write delivers decrypted packets to the stack.
func (d *stackDevice) Write(bufs [][]byte, offset int) (int, error) {
	if d.ctx.Err() != nil {
		return 0, os.ErrClosed
	}
	for _, b := range bufs {
		packet := b[offset:]
		if len(packet) == 0 {
			continue
		}
		var proto tcpip.NetworkProtocolNumber
		switch packet[0] >> 4 {
		case 4:
			proto = header.IPv4ProtocolNumber
		case 6:
			proto = header.IPv6ProtocolNumber
		default:
			continue // not IP: nothing the stack could use
		}
		pkt := stack.NewPacketBuffer(stack.PacketBufferOptions{Payload: buffer.MakeWithData(packet)})
		d.link.InjectInbound(proto, pkt)
		pkt.DecRef()
	}
	return len(bufs), nil
}

func (d *stackDevice) Close() error {
	d.closeOnce.Do(func() {
		d.cancel()
		d.stack.Close()
		d.link.Close()
		d.stack.Wait()
		close(d.events)
	})
	return nil
}
