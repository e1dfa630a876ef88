package wireguard

import (
	"bytes"
	"net"
	"net/netip"
	"testing"
	"time"

	"golang.zx2c4.com/wireguard/conn"
)

// Reserved bytes go out in bytes 1..3 to the peer that wants them and are
// cleared again on the way in, so the device sees plain WireGuard messages.
func TestBindReservedBytes(t *testing.T) {
	peer, err := net.ListenUDP("udp", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		t.Fatal(err)
	}
	defer peer.Close()
	peerAddr := peer.LocalAddr().(*net.UDPAddr).AddrPort()

	b := newPacketBind(func(uint16) (net.PacketConn, error) {
		return net.ListenUDP("udp", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	})
	b.reserved[peerAddr] = [3]byte{7, 8, 9}
	fns, port, err := b.Open(0)
	if err != nil {
		t.Fatal(err)
	}
	defer b.Close()
	if port == 0 {
		t.Fatal("no port reported")
	}
	ep, err := b.ParseEndpoint(peerAddr.String())
	if err != nil {
		t.Fatal(err)
	}

	if err := b.Send([][]byte{{4, 0, 0, 0, 0xaa}}, ep); err != nil {
		t.Fatal(err)
	}
	got := make([]byte, 64)
	peer.SetReadDeadline(time.Now().Add(2 * time.Second))
	n, from, err := peer.ReadFromUDPAddrPort(got)
	if err != nil {
		t.Fatal(err)
	}
	if want := []byte{4, 7, 8, 9, 0xaa}; !bytes.Equal(got[:n], want) {
		t.Fatalf("peer got % x, want % x", got[:n], want)
	}

	if _, err := peer.WriteToUDPAddrPort([]byte{2, 7, 8, 9, 0xbb}, from); err != nil {
		t.Fatal(err)
	}
	packets := [][]byte{make([]byte, 64)}
	sizes := make([]int, 1)
	eps := make([]conn.Endpoint, 1)
	if _, err := fns[0](packets, sizes, eps); err != nil {
		t.Fatal(err)
	}
	if want := []byte{2, 0, 0, 0, 0xbb}; !bytes.Equal(packets[0][:sizes[0]], want) {
		t.Fatalf("device got % x, want % x", packets[0][:sizes[0]], want)
	}
	if eps[0].DstToString() != peerAddr.String() {
		t.Fatalf("from %s", eps[0].DstToString())
	}

	// After Close the reader reports net.ErrClosed, which stops the device's loop.
	b.Close()
	if _, err := fns[0](packets, sizes, eps); err != net.ErrClosed {
		t.Fatalf("after close: %v", err)
	}
	if _, err := b.ParseEndpoint(netip.AddrPortFrom(netip.MustParseAddr("127.0.0.1"), 0).String()); err == nil {
		t.Fatal("port 0 endpoint accepted")
	}
}
