package server

import (
	"bufio"
	"context"
	"database/sql"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/http/httptest"
	"path/filepath"
	"strings"
	"sync"
	"testing"
	"time"

	"github.com/coder/websocket"
)

// parallel runs f n times at once and counts the statuses.
func parallel(n int, f func(i int) int) map[int]int {
	var mu sync.Mutex
	counts := map[int]int{}
	var wg sync.WaitGroup
	for i := 0; i < n; i++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			c := f(i)
			mu.Lock()
			counts[c]++
			mu.Unlock()
		}()
	}
	wg.Wait()
	return counts
}

// serveFrom passes one request straight to the handler as if it came from addr.
func (h *harness) serveFrom(addr, path, token, body string) *httptest.ResponseRecorder {
	req := httptest.NewRequest(http.MethodPost, path, strings.NewReader(body))
	req.RemoteAddr = addr + ":40000"
	req.Header.Set("Content-Type", "application/json")
	if token != "" {
		req.Header.Set("Authorization", "Bearer "+token)
	}
	rec := httptest.NewRecorder()
	h.api.ServeHTTP(rec, req)
	return rec
}

func TestParallelGuessesAreLimitedBeforeHashing(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "alice@example.com")
	// Every name of the account feeds one counter.
	idents := []string{"alice", "ALICE", "alice@example.com"}
	counts := parallel(200, func(i int) int {
		return h.login(idents[i%len(idents)], fmt.Sprintf("wrong%04d", i), devA).status
	})
	if counts[http.StatusUnauthorized] > 5 || counts[http.StatusUnauthorized]+counts[http.StatusTooManyRequests] != 200 {
		t.Fatalf("of 200 parallel guesses want at most 5 checked (401), the rest 429: %v", counts)
	}
	// The right password is refused too while the block lasts.
	expectFailure(t, h.login("alice@example.com", "secret123", devA), http.StatusTooManyRequests)

	// Unknown names are limited as well.
	counts = parallel(50, func(i int) int { return h.login("nobody", "wrong1234", devB).status })
	if counts[http.StatusUnauthorized] > 5 {
		t.Fatalf("unknown name checked %d times", counts[http.StatusUnauthorized])
	}
}

func TestFailuresPerAddressAcrossAccounts(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	login := func(addr, account, password string) int {
		return h.serveFrom(addr, "/api/auth/login", "",
			`{"account":"`+account+`","password":"`+password+`","device_id":"`+devA+`"}`).Code
	}
	// One guess each at many names: the address runs out after 20.
	checked := 0
	for i := 0; i < 40; i++ {
		if login("127.0.0.5", fmt.Sprintf("user%d", i), "wrong1234") == http.StatusUnauthorized {
			checked++
		}
	}
	if checked != 20 {
		t.Fatalf("address checked %d guesses across accounts, want 20", checked)
	}
	if c := login("127.0.0.5", "alice", "secret123"); c != http.StatusTooManyRequests {
		t.Fatalf("blocked address signed in: %d", c)
	}
	// Another address is not held up, and right passwords do not use the budget.
	for i := 0; i < 30; i++ {
		if c := login("127.0.0.6", "alice", "secret123"); c != http.StatusOK {
			t.Fatalf("sign-in %d from a clean address: %d", i, c)
		}
	}
	h.clock.Advance(15*time.Minute + time.Second)
	if c := login("127.0.0.5", "alice", "secret123"); c != http.StatusOK {
		t.Fatalf("after the window: %d", c)
	}

	// Many right passwords at once from one address (a shared NAT): those
	// beyond the budget are asked to retry, not told of failures, and none
	// of them counts against the address afterwards.
	for i := 0; i < 25; i++ {
		h.register(fmt.Sprintf("nat%02d", i), "secret123", "")
	}
	var mu sync.Mutex
	var wrongText []string
	counts := parallel(25, func(i int) int {
		rec := h.serveFrom("127.0.0.9", "/api/auth/login", "",
			fmt.Sprintf(`{"account":"nat%02d","password":"secret123","device_id":"%s"}`, i, devA))
		if rec.Code == http.StatusTooManyRequests && !strings.Contains(rec.Body.String(), "过于频繁") {
			mu.Lock()
			wrongText = append(wrongText, rec.Body.String())
			mu.Unlock()
		}
		return rec.Code
	})
	if counts[http.StatusOK] < 20 || counts[http.StatusOK]+counts[http.StatusTooManyRequests] != 25 || len(wrongText) > 0 {
		t.Fatalf("parallel right passwords: %v %q", counts, wrongText)
	}
	for i := 0; i < 20; i++ {
		if c := login("127.0.0.9", fmt.Sprintf("nobody%d", i), "wrong1234"); c != http.StatusUnauthorized {
			t.Fatalf("guess %d after the burst: %d (successes were counted)", i, c)
		}
	}
}

func TestHashingIsBounded(t *testing.T) {
	h := newHarness(t, harnessOpts{cfg: func(c *Config) {
		c.HashWorkers, c.HashQueue, c.HashWait = 1, 2, 200*time.Millisecond
	}})
	h.register("alice", "secret123", "")
	counts := parallel(40, func(i int) int {
		r := h.post("/api/auth/register", "", map[string]any{
			"account": fmt.Sprintf("user%02d", i), "password": "secret123", "device_id": devA})
		if r.status == http.StatusServiceUnavailable {
			if !strings.Contains(r.str("message"), "服务器繁忙") || r.header.Get("Retry-After") == "" {
				t.Errorf("503 without its notice: %s", r.raw)
			}
		}
		return r.status
	})
	if counts[http.StatusOK] == 0 || counts[http.StatusServiceUnavailable] == 0 ||
		counts[http.StatusOK]+counts[http.StatusServiceUnavailable] != 40 {
		t.Fatalf("want some registered and the rest refused busy: %v", counts)
	}
	// A sign-in refused as busy was not a checked guess: it does not count.
	h.api.hashes.slots <- struct{}{} // hold the only worker
	h.api.hashes.waiting.Store(2)    // and fill the queue
	for i := 0; i < 10; i++ {
		expectFailure(t, h.login("alice", "wrong1234", devA), http.StatusServiceUnavailable)
	}
	<-h.api.hashes.slots
	h.api.hashes.waiting.Store(0)
	for i := 0; i < 4; i++ {
		expectFailure(t, h.login("alice", "wrong1234", devA), http.StatusUnauthorized)
	}
	h.mustLogin("alice", "secret123", devA)
}

func TestCrossSiteRequests(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	body := `{"account":"mallory","password":"secret123","device_id":"` + devA + `"}`
	cases := []struct {
		name, contentType, origin string
		status                    int
	}{
		{"text/plain form", "text/plain", "", http.StatusUnsupportedMediaType},
		{"url-encoded form", "application/x-www-form-urlencoded", "", http.StatusUnsupportedMediaType},
		{"multipart form", "multipart/form-data; boundary=x", "", http.StatusUnsupportedMediaType},
		{"no type", "", "", http.StatusUnsupportedMediaType},
		{"json look-alike", "application/jsonp", "", http.StatusUnsupportedMediaType},
		{"foreign page", "application/json", "http://evil.example", http.StatusForbidden},
		{"foreign page, own port", "application/json", "http://localhost" + h.http.URL[strings.LastIndex(h.http.URL, ":"):], http.StatusForbidden},
		{"sandboxed page", "application/json", "null", http.StatusForbidden},
		{"own origin with a path", "application/json", h.http.URL + "/x", http.StatusForbidden},
		{"json with charset", "application/json; charset=utf-8", "", http.StatusOK},
		{"own origin", "application/json", h.http.URL, http.StatusOK},
	}
	for i, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			req, _ := http.NewRequest(http.MethodPost, h.http.URL+"/api/auth/register",
				strings.NewReader(strings.Replace(body, "mallory", fmt.Sprintf("mallory%d", i), 1)))
			if c.contentType != "" {
				req.Header.Set("Content-Type", c.contentType)
			}
			if c.origin != "" {
				req.Header.Set("Origin", c.origin)
			}
			resp, err := http.DefaultClient.Do(req)
			if err != nil {
				t.Fatal(err)
			}
			raw, _ := io.ReadAll(resp.Body)
			resp.Body.Close()
			if resp.StatusCode != c.status {
				t.Fatalf("status %d, want %d: %s", resp.StatusCode, c.status, raw)
			}
		})
	}
	// Nothing refused was registered.
	expectFailure(t, h.login("mallory0", "secret123", devA), http.StatusUnauthorized)
	// A foreign page cannot read the version either.
	req, _ := http.NewRequest(http.MethodGet, h.http.URL+"/api/app/version", nil)
	req.Header.Set("Origin", "https://evil.example")
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	resp.Body.Close()
	if resp.StatusCode != http.StatusForbidden {
		t.Fatalf("foreign GET: %d", resp.StatusCode)
	}
}

func TestGuestsPerAddress(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	guest := func(addr string, i int) int {
		return h.serveFrom(addr, "/api/auth/guest", "", fmt.Sprintf(`{"device_id":"%032x"}`, i)).Code
	}
	counts := parallel(30, func(i int) int { return guest("127.0.0.7", i) })
	if counts[http.StatusOK] != 10 || counts[http.StatusTooManyRequests] != 20 {
		t.Fatalf("want 10 new guests an hour from one address: %v", counts)
	}
	// A device that already has its guest comes back freely; others wait.
	created := -1
	for i := 0; i < 30 && created < 0; i++ {
		if g, _ := h.store.GuestOfDevice(t.Context(), fmt.Sprintf("%032x", i)); g.ID != 0 {
			created = i
		}
	}
	for n := 0; n < 5; n++ {
		if c := guest("127.0.0.7", created); c != http.StatusOK {
			t.Fatalf("returning guest refused: %d", c)
		}
	}
	if c := guest("127.0.0.8", 100); c != http.StatusOK {
		t.Fatalf("other address: %d", c)
	}
	h.clock.Advance(time.Hour + time.Second)
	if c := guest("127.0.0.7", 101); c != http.StatusOK {
		t.Fatalf("after an hour: %d", c)
	}
}

func TestTokenLifetimeAndRenewal(t *testing.T) {
	h := newHarness(t, harnessOpts{cfg: func(c *Config) { c.TrialDays = 0 }})
	h.register("alice", "secret123", "")
	token := h.mustLogin("alice", "secret123", devA)
	validate := func() reply { return h.post("/api/auth/validate", token, map[string]any{"device_id": devA}) }
	// Validated within the lifetime, the token lives on well past it.
	for i := 0; i < 3; i++ {
		h.clock.Advance(20 * 24 * time.Hour)
		if r := validate(); r.status != http.StatusOK {
			t.Fatalf("validation %d within the lifetime: %d %s", i, r.status, r.raw)
		}
	}
	h.clock.Advance(30*24*time.Hour + time.Second)
	r := validate()
	expectFailure(t, r, http.StatusUnauthorized)
	if !strings.Contains(r.str("message"), "登录已失效") {
		t.Fatalf("expired token told: %s", r.raw)
	}
	if _, resp, err := h.dialSession(token); err == nil || resp == nil || resp.StatusCode != http.StatusUnauthorized {
		t.Fatalf("expired token opened a websocket: %v", err)
	}
}

func TestLogoutRevokesToken(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	token := h.mustLogin("alice", "secret123", devA)
	other := h.guest(devB).str("token")
	conn, _, err := h.dialSession(token)
	if err != nil {
		t.Fatal(err)
	}
	defer conn.CloseNow()

	expectFailure(t, h.post("/api/auth/logout", "", nil), http.StatusUnauthorized)
	r := h.post("/api/auth/logout", token, map[string]any{"device_id": devA})
	if r.status != http.StatusOK || r.obj["success"] != true {
		t.Fatalf("logout: %d %s", r.status, r.raw)
	}
	// Its socket is closed normally, without a kick.
	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	if _, data, err := conn.Read(ctx); websocket.CloseStatus(err) != websocket.StatusNormalClosure {
		t.Fatalf("socket after logout: frame %q, %v", data, err)
	}
	v := h.post("/api/auth/validate", token, nil)
	expectFailure(t, v, http.StatusUnauthorized)
	if strings.Contains(v.str("message"), "其他设备") {
		t.Fatalf("a signed-out token is told it was kicked: %s", v.raw)
	}
	if _, resp, err := h.dialSession(token); err == nil || resp == nil || resp.StatusCode != http.StatusUnauthorized {
		t.Fatalf("signed-out token opened a websocket: %v", err)
	}
	// Again is harmless; other sessions live on.
	if r := h.post("/api/auth/logout", token, nil); r.status != http.StatusOK {
		t.Fatalf("second logout: %d %s", r.status, r.raw)
	}
	if r := h.post("/api/auth/validate", other, nil); r.status != http.StatusOK {
		t.Fatalf("another session ended with it: %d", r.status)
	}
	h.mustLogin("alice", "secret123", devA)
}

func TestSocketFloodIsCapped(t *testing.T) {
	h := newHarness(t, harnessOpts{cfg: func(c *Config) { c.SocketsPerToken, c.MaxSockets = 3, 5 }})
	a, b := h.guest(devA).str("token"), h.guest(devB).str("token")
	var open []*websocket.Conn
	defer func() {
		for _, c := range open {
			c.CloseNow()
		}
	}()
	statuses := map[int]int{}
	for i := 0; i < 50; i++ {
		c, resp, err := h.dialSession(a)
		if err == nil {
			open = append(open, c)
			continue
		}
		if resp == nil {
			t.Fatalf("dial %d: no answer: %v", i, err)
		}
		statuses[resp.StatusCode]++
	}
	if len(open) != 3 || statuses[http.StatusTooManyRequests] != 47 {
		t.Fatalf("one token: %d open, refusals %v", len(open), statuses)
	}
	// The total holds across tokens.
	for i := 0; i < 3; i++ {
		c, resp, err := h.dialSession(b)
		if err == nil {
			open = append(open, c)
		} else if i < 2 || resp == nil || resp.StatusCode != http.StatusServiceUnavailable {
			t.Fatalf("second token, socket %d: %v", i, err)
		}
	}
	if len(open) != 5 {
		t.Fatalf("%d sockets open, total cap 5", len(open))
	}
	// A closed socket frees its place.
	open[0].Close(websocket.StatusNormalClosure, "")
	open = open[1:]
	deadline := time.Now().Add(5 * time.Second)
	for {
		c, _, err := h.dialSession(a)
		if err == nil {
			open = append(open, c)
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("place not freed: %v", err)
		}
		time.Sleep(20 * time.Millisecond)
	}
}

// A peer that completes the handshake and then never reads or answers a
// ping is closed, and its place freed.
func TestSilentSocketIsClosed(t *testing.T) {
	h := newHarness(t, harnessOpts{cfg: func(c *Config) {
		c.PingInterval, c.PingTimeout, c.SocketsPerToken = 100*time.Millisecond, 200*time.Millisecond, 1
	}})
	token := h.guest(devA).str("token")
	raw, err := net.Dial("tcp", strings.TrimPrefix(h.http.URL, "http://"))
	if err != nil {
		t.Fatal(err)
	}
	defer raw.Close()
	fmt.Fprintf(raw, "GET /api/ws/session?token=%s HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"+
		"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", token)
	raw.SetReadDeadline(time.Now().Add(5 * time.Second))
	br := bufio.NewReader(raw)
	status, err := br.ReadString('\n')
	if err != nil || !strings.Contains(status, "101") {
		t.Fatalf("handshake: %q %v", status, err)
	}
	// Read (never answering) until the service hangs up.
	start := time.Now()
	if _, err := io.Copy(io.Discard, br); err != nil {
		t.Fatalf("service did not close the silent socket: %v", err)
	}
	if d := time.Since(start); d > 3*time.Second {
		t.Fatalf("closed only after %v", d)
	}
	deadline := time.Now().Add(3 * time.Second)
	for {
		c, _, err := h.dialSession(token)
		if err == nil {
			c.CloseNow()
			break
		}
		if time.Now().After(deadline) {
			t.Fatalf("place of the silent socket not freed: %v", err)
		}
		time.Sleep(20 * time.Millisecond)
	}
}

// A database from before token lifetimes opens, and its live tokens keep
// working with the default lifetime from their start.
func TestOlderDatabaseUpgrades(t *testing.T) {
	dir := t.TempDir()
	db, err := sql.Open("sqlite", "file:"+filepath.Join(dir, DatabaseName))
	if err != nil {
		t.Fatal(err)
	}
	now := time.Now().Unix()
	for _, stmt := range []string{
		`CREATE TABLE users (id INTEGER PRIMARY KEY, account TEXT COLLATE NOCASE UNIQUE, email TEXT COLLATE NOCASE UNIQUE,
		 password_hash TEXT, guest_device TEXT UNIQUE, name TEXT NOT NULL, plan_name TEXT NOT NULL,
		 plan_expire INTEGER NOT NULL, created INTEGER NOT NULL)`,
		`CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
		 device_id TEXT NOT NULL, created INTEGER NOT NULL, revoked INTEGER NOT NULL DEFAULT 0)`,
		`INSERT INTO users (id, guest_device, name, plan_name, plan_expire, created) VALUES (1, 'd', '游客', 'p', 0, 0)`,
		fmt.Sprintf(`INSERT INTO sessions VALUES ('fresh', 1, 'd', %d, 0), ('old', 1, 'd', %d, 0)`, now-3600, now-40*24*3600),
	} {
		if _, err := db.Exec(stmt); err != nil {
			t.Fatal(err)
		}
	}
	db.Close()
	store, err := OpenStore(dir)
	if err != nil {
		t.Fatal(err)
	}
	defer store.Close()
	for hash, want := range map[string]SessionState{"fresh": SessionLive, "old": SessionEnded} {
		ses, err := store.SessionUser(t.Context(), hash, now)
		if err != nil || ses.State != want {
			t.Errorf("session %s: state %d, %v; want %d", hash, ses.State, err, want)
		}
	}
}
