package server

import (
	"context"
	"encoding/json"
	"errors"
	"net/http"
	"net/url"
	"strings"
	"testing"
	"time"

	"github.com/coder/websocket"
)

func (h *harness) dialSession(token string) (*websocket.Conn, *http.Response, error) {
	h.t.Helper()
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	u := "ws" + strings.TrimPrefix(h.http.URL, "http") + "/api/ws/session?token=" + url.QueryEscape(token)
	return websocket.Dial(ctx, u, nil)
}

// readKick waits for one frame and expects the kick, then the close.
func readKick(t *testing.T, c *websocket.Conn) {
	t.Helper()
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	typ, data, err := c.Read(ctx)
	if err != nil {
		t.Fatalf("no kick frame: %v", err)
	}
	var msg map[string]any
	if typ != websocket.MessageText || json.Unmarshal(data, &msg) != nil {
		t.Fatalf("kick frame is not a JSON text frame: %q", data)
	}
	if msg["type"] != "kicked" || msg["reason"] == "" || msg["reason"] == nil {
		t.Fatalf("kick frame: %s", data)
	}
	_, _, err = c.Read(ctx)
	if websocket.CloseStatus(err) != websocket.StatusNormalClosure {
		t.Fatalf("after the kick the service must close normally, got %v", err)
	}
}

func TestSecondSignInKicksFirst(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	h.register("bob", "secret123", "")
	first := h.mustLogin("alice", "secret123", devA)
	bob := h.mustLogin("bob", "secret123", devA)

	conn, _, err := h.dialSession(first)
	if err != nil {
		t.Fatal(err)
	}
	defer conn.CloseNow()
	bobConn, _, err := h.dialSession(bob)
	if err != nil {
		t.Fatal(err)
	}
	defer bobConn.CloseNow()

	second := h.mustLogin("alice", "secret123", devB)
	readKick(t, conn)

	expectFailure(t, h.post("/api/auth/validate", first, "{}"), http.StatusUnauthorized)
	expectFailure(t, h.post("/api/subscribe", first, "{}"), http.StatusUnauthorized)
	if r := h.post("/api/auth/validate", second, "{}"); r.status != http.StatusOK {
		t.Fatalf("new session refused: %d %s", r.status, r.raw)
	}
	// Another account's socket heard nothing and is still open.
	if r := h.post("/api/auth/validate", bob, "{}"); r.status != http.StatusOK {
		t.Fatalf("other account affected: %s", r.raw)
	}
	bobConn.CloseRead(t.Context()) // lets Ping see its pong
	if err := bobConn.Ping(t.Context()); err != nil {
		t.Fatalf("other account's socket closed: %v", err)
	}

	// A watcher that reconnects with the ended token hears the kick at once.
	late, _, err := h.dialSession(first)
	if err != nil {
		t.Fatal(err)
	}
	defer late.CloseNow()
	readKick(t, late)
}

func TestSessionSocketRefusesUnknownTokens(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	for _, tok := range []string{"", "bogus"} {
		_, resp, err := h.dialSession(tok)
		if err == nil {
			t.Fatalf("token %q accepted", tok)
		}
		if resp == nil || resp.StatusCode != http.StatusUnauthorized {
			t.Fatalf("token %q: want HTTP 401, got %v", tok, resp)
		}
	}
}

func TestGuestSocketIsNotKicked(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	first := h.guest(devA).str("token")
	conn, _, err := h.dialSession(first)
	if err != nil {
		t.Fatal(err)
	}
	defer conn.CloseNow()
	h.guest(devA)
	ctx, cancel := context.WithTimeout(context.Background(), 300*time.Millisecond)
	defer cancel()
	if _, data, err := conn.Read(ctx); !errors.Is(err, context.DeadlineExceeded) {
		t.Fatalf("guest socket got %q / %v", data, err)
	}
}

func TestShutdownClosesSockets(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	conn, _, err := h.dialSession(h.mustLogin("alice", "secret123", devA))
	if err != nil {
		t.Fatal(err)
	}
	defer conn.CloseNow()
	h.api.Close()
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	if _, _, err := conn.Read(ctx); websocket.CloseStatus(err) != websocket.StatusGoingAway {
		t.Fatalf("want going-away close, got %v", err)
	}
}
