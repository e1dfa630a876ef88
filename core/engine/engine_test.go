package engine

import (
	"context"
	"fmt"
	"net"
	"testing"
	"time"
)

func freePort(t *testing.T) int {
	t.Helper()
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer l.Close()
	return l.Addr().(*net.TCPAddr).Port
}

func mixedDoc(port int) []byte {
	return []byte(fmt.Sprintf(`{"log":{"level":"warn"},"inbounds":[{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":%d}],`+
		`"outbounds":[{"type":"direct","tag":"direct"}]}`, port))
}

func waitStatus(t *testing.T, want int) {
	t.Helper()
	deadline := time.Now().Add(5 * time.Second)
	for Status() != want {
		if time.Now().After(deadline) {
			t.Fatalf("status %d, want %d", Status(), want)
		}
		time.Sleep(10 * time.Millisecond)
	}
}

func listening(port int) bool {
	c, err := net.DialTimeout("tcp", fmt.Sprintf("127.0.0.1:%d", port), time.Second)
	if err != nil {
		return false
	}
	c.Close()
	return true
}

func TestRefusedDocuments(t *testing.T) {
	defer Stop()
	cases := map[string]string{
		"empty":           ``,
		"not json":        `{"inbounds":`,
		"unknown inbound": `{"inbounds":[{"type":"nosuch","tag":"x"}]}`,
		"bad cipher":      `{"outbounds":[{"type":"shadowsocks","tag":"proxy","server":"127.0.0.1","server_port":1,"method":"rot13","password":"x"}]}`,
		"bad field":       `{"outbounds":[{"type":"vmess","tag":"proxy","server_port":"abc"}]}`,
	}
	for name, doc := range cases {
		t.Run(name, func(t *testing.T) {
			if Start([]byte(doc)) {
				t.Fatalf("accepted %q", doc)
			}
			if s := Status(); s != StatusStopped {
				t.Fatalf("status %d after refusal", s)
			}
		})
	}
}

func TestStartStatusStop(t *testing.T) {
	defer Stop()
	Stop() // nothing runs yet: must be harmless
	if Status() != StatusStopped {
		t.Fatal("status before any start is not 0")
	}
	port := freePort(t)
	if !Start(mixedDoc(port)) {
		t.Fatal("refused a valid document")
	}
	waitStatus(t, StatusRunning)
	if !listening(port) {
		t.Fatal("inbound not listening while running")
	}
	Stop()
	if Status() != StatusStopped {
		t.Fatal("status after stop is not 0")
	}
	if listening(port) {
		t.Fatal("inbound still listening after stop")
	}
	Stop()
}

func TestSecondStartReplacesFirst(t *testing.T) {
	defer Stop()
	first, second := freePort(t), freePort(t)
	if !Start(mixedDoc(first)) {
		t.Fatal("first refused")
	}
	waitStatus(t, StatusRunning)
	if !Start(mixedDoc(second)) {
		t.Fatal("second refused")
	}
	waitStatus(t, StatusRunning)
	if listening(first) {
		t.Fatal("first engine still listening")
	}
	if !listening(second) {
		t.Fatal("second engine not listening")
	}
	// The same port again: the old engine must have released it.
	if !Start(mixedDoc(second)) {
		t.Fatal("restart on the same port refused")
	}
	waitStatus(t, StatusRunning)
}

func TestFailureWhileStartingEndsNotRunning(t *testing.T) {
	defer Stop()
	// Accepted by the parser, but the port is taken, so Start fails later.
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer l.Close()
	if !Start(mixedDoc(l.Addr().(*net.TCPAddr).Port)) {
		t.Fatal("document refused up front")
	}
	waitStatus(t, StatusStopped)
	Stop()
}

func TestCheckDoesNotListen(t *testing.T) {
	port := freePort(t)
	if err := Check(mixedDoc(port)); err != nil {
		t.Fatal(err)
	}
	if listening(port) {
		t.Fatal("Check started the engine")
	}
	if err := Check([]byte(`{"inbounds":[{"type":"nosuch"}]}`)); err == nil {
		t.Fatal("Check accepted an unknown inbound")
	}
}

func TestLogLevelDefaultsToWarnings(t *testing.T) {
	cases := []struct {
		doc, want string
	}{
		{`{"outbounds":[{"type":"direct","tag":"direct"}]}`, "warn"},
		{`{"log":{},"outbounds":[{"type":"direct","tag":"direct"}]}`, "warn"},
		{`{"log":{"level":"debug"},"outbounds":[{"type":"direct","tag":"direct"}]}`, "debug"},
	}
	for _, c := range cases {
		ctx := NewContext(context.Background())
		options, err := Parse(ctx, []byte(c.doc))
		if err != nil {
			t.Fatalf("%s: %v", c.doc, err)
		}
		if options.Log.Level != c.want || !options.Log.DisableColor {
			t.Errorf("%s: level %q colour off %v, want %q and off", c.doc, options.Log.Level, options.Log.DisableColor, c.want)
		}
	}
}
