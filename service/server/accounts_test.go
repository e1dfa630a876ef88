package server

import (
	"bytes"
	"encoding/json"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"
)

func TestRegisterLoginValidateSubscribe(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	r := h.register("alice", "secret123", "alice@example.com")
	if r.status != http.StatusOK || r.obj["success"] != true {
		t.Fatalf("register: %d %s", r.status, r.raw)
	}
	trialEnd := h.clock.Now().Add(7 * 24 * time.Hour).Unix()

	for _, ident := range []string{"alice", "ALICE", "alice@example.com"} {
		r = h.login(ident, "secret123", devA)
		if r.status != http.StatusOK || r.obj["success"] != true {
			t.Fatalf("login as %q: %d %s", ident, r.status, r.raw)
		}
		if r.str("name") != "alice" || r.str("email") != "alice@example.com" || r.obj["guest"] != false {
			t.Fatalf("login reply top level: %s", r.raw)
		}
		if u := r.sub("user"); u["name"] != "alice" || u["email"] != "alice@example.com" {
			t.Fatalf("login reply user: %s", r.raw)
		}
		if p := r.sub("plan"); p["name"] != "试用套餐" || p["expire_time"] != float64(trialEnd) {
			t.Fatalf("login reply plan: %s", r.raw)
		}
		if len(r.str("token")) < 22 { // 128 bits in base64
			t.Fatalf("token too short: %q", r.str("token"))
		}
	}
	token := h.mustLogin("alice", "secret123", devA)

	v := h.post("/api/auth/validate", token, map[string]any{"device_id": devA})
	if v.status != http.StatusOK || v.obj["success"] != true || v.sub("user")["name"] != "alice" ||
		v.sub("plan")["expire_time"] != float64(trialEnd) {
		t.Fatalf("validate: %d %s", v.status, v.raw)
	}
	if _, has := v.obj["token"]; has {
		t.Fatalf("validate must not hand out a token: %s", v.raw)
	}

	s := h.post("/api/subscribe", token, map[string]any{"device_id": devA})
	if s.status != http.StatusOK || s.obj["success"] != true {
		t.Fatalf("subscribe: %d %s", s.status, s.raw)
	}
	// No nodes file: still an array, never null.
	if nodes, ok := s.obj["nodes"].([]any); !ok || len(nodes) != 0 {
		t.Fatalf("subscribe nodes: %s", s.raw)
	}
}

func TestRegisterRefusals(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	for _, seed := range [][2]string{{"taken", "taken@example.com"}, {"eve@example.com", ""}} {
		if r := h.register(seed[0], "secret123", seed[1]); r.status != http.StatusOK {
			t.Fatalf("seed register: %s", r.raw)
		}
	}
	cases := []struct {
		name, account, password, email string
		status                         int
	}{
		{"empty account", "  ", "secret123", "", http.StatusBadRequest},
		{"empty password", "bob", "", "", http.StatusBadRequest},
		{"short password", "bob", "abc1234", "", http.StatusBadRequest},
		{"letters only", "bob", "abcdefgh", "", http.StatusBadRequest},
		{"digits only", "bob", "12345678", "", http.StatusBadRequest},
		{"short account", "bo", "secret123", "", http.StatusBadRequest},
		{"blank inside account", "bo b", "secret123", "", http.StatusBadRequest},
		{"bad e-mail", "bob", "secret123", "not-an-address", http.StatusBadRequest},
		{"e-mail with display name", "bob", "secret123", "Bob <bob@example.com>", http.StatusBadRequest},
		{"account taken", "taken", "secret123", "", http.StatusConflict},
		{"account taken other case", "TAKEN", "secret123", "", http.StatusConflict},
		{"e-mail taken", "bob", "secret123", "taken@example.com", http.StatusConflict},
		{"account is someone's e-mail", "taken@example.com", "secret123", "", http.StatusConflict},
		{"e-mail is someone's account", "bob", "secret123", "eve@example.com", http.StatusConflict},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			expectFailure(t, h.register(c.account, c.password, c.email), c.status)
		})
	}
	// Letters from any script count, and the rule is the only rule.
	if r := h.register("carol", "密码密码密码12", ""); r.status != http.StatusOK {
		t.Fatalf("password with CJK letters and digits refused: %s", r.raw)
	}
	// A refused registration leaves nothing behind that could sign in.
	expectFailure(t, h.login("bob", "secret123", devA), http.StatusUnauthorized)
}

func TestLoginRefusals(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	expectFailure(t, h.login("alice", "wrong1234", devA), http.StatusUnauthorized)
	expectFailure(t, h.login("nobody", "secret123", devA), http.StatusUnauthorized)
	expectFailure(t, h.login("alice", "", devA), http.StatusBadRequest)
	expectFailure(t, h.login("alice", "secret123", "not-a-device"), http.StatusBadRequest)
	// The wrong-password and unknown-account texts are the same, so the
	// reply does not tell which accounts exist.
	a, b := h.login("alice", "wrong1234", devA), h.login("nobody", "wrong1234", devA)
	if a.str("message") != b.str("message") {
		t.Fatalf("messages differ: %q vs %q", a.str("message"), b.str("message"))
	}
}

func TestTokenLookup(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	token := h.mustLogin("alice", "secret123", devA)
	for _, path := range []string{"/api/auth/validate", "/api/subscribe"} {
		t.Run(path, func(t *testing.T) {
			expectFailure(t, h.post(path, "", map[string]any{"device_id": devA}), http.StatusUnauthorized)
			expectFailure(t, h.post(path, "bogus", map[string]any{"device_id": devA}), http.StatusUnauthorized)
			// The hash of a token must not work as the token.
			expectFailure(t, h.post(path, tokenHash(token), map[string]any{"device_id": devA}), http.StatusUnauthorized)
			if r := h.post(path, token, map[string]any{"device_id": devA}); r.status != http.StatusOK {
				t.Fatalf("real token refused: %d %s", r.status, r.raw)
			}
		})
	}
	// "Bearer" without a token, and another scheme, are no token at all.
	for _, hdr := range []string{"Bearer", "Bearer ", "Basic " + token, token} {
		req := httptest.NewRequest(http.MethodPost, "/api/auth/validate", strings.NewReader("{}"))
		req.Header.Set("Authorization", hdr)
		req.Header.Set("Content-Type", "application/json")
		rec := httptest.NewRecorder()
		h.api.ServeHTTP(rec, req)
		if rec.Code != http.StatusUnauthorized {
			t.Errorf("Authorization %q: status %d", hdr, rec.Code)
		}
	}
}

// The database must hold neither tokens nor passwords in any form but their
// hashes: not in the main file and not in the write-ahead log.
func TestDatabaseHoldsOnlyHashes(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	const password = "Tr0ub4dor-and-3"
	h.register("alice", password, "")
	tokens := []string{h.mustLogin("alice", password, devA), h.mustLogin("alice", password, devB), h.guest(devB).str("token")}

	var all []byte
	files, _ := filepath.Glob(filepath.Join(h.dataDir, DatabaseName+"*"))
	if len(files) == 0 {
		t.Fatal("no database file")
	}
	for _, f := range files {
		data, err := os.ReadFile(f)
		if err != nil {
			t.Fatal(err)
		}
		all = append(all, data...)
	}
	if !bytes.Contains(all, []byte("$argon2id$")) {
		t.Fatal("no Argon2id hash found: the check below would prove nothing")
	}
	if bytes.Contains(all, []byte(password)) {
		t.Error("password found in the database")
	}
	for _, tok := range tokens {
		if tok == "" {
			t.Fatal("empty token")
		}
		if bytes.Contains(all, []byte(tok)) {
			t.Error("token found in the database")
		}
		if !bytes.Contains(all, []byte(tokenHash(tok))) {
			t.Error("token hash not found: sessions are stored some other way")
		}
	}
	for _, f := range files {
		fi, err := os.Stat(f)
		if err != nil {
			t.Fatal(err)
		}
		if fi.Mode().Perm() != 0o600 {
			t.Errorf("%s mode %v, want 0600", filepath.Base(f), fi.Mode().Perm())
		}
	}
}

func TestPlanExpiry(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	token := h.mustLogin("alice", "secret123", devA)
	guest := h.guest(devB).str("token")

	h.clock.Advance(7*24*time.Hour - time.Second)
	for _, tok := range []string{token, guest} {
		if r := h.post("/api/subscribe", tok, "{}"); r.status != http.StatusOK {
			t.Fatalf("one second before the end: %d %s", r.status, r.raw)
		}
	}
	h.clock.Advance(time.Second)
	for _, tok := range []string{token, guest} {
		expectFailure(t, h.post("/api/auth/validate", tok, "{}"), http.StatusForbidden)
		expectFailure(t, h.post("/api/subscribe", tok, "{}"), http.StatusForbidden)
	}
	// Signing in still works and shows the ended plan, so the client can say so.
	r := h.login("alice", "secret123", devA)
	if r.status != http.StatusOK || r.sub("plan")["expire_time"] == float64(0) {
		t.Fatalf("login after expiry: %d %s", r.status, r.raw)
	}
	// A renewed plan opens the door again.
	u, _, err := h.store.FindLogin(t.Context(), "alice")
	if err != nil {
		t.Fatal(err)
	}
	if err := h.store.SetPlan(t.Context(), u.ID, "年度套餐", h.clock.Now().Add(365*24*time.Hour).Unix()); err != nil {
		t.Fatal(err)
	}
	v := h.post("/api/auth/validate", r.str("token"), "{}")
	if v.status != http.StatusOK || v.sub("plan")["name"] != "年度套餐" {
		t.Fatalf("validate after renewal: %d %s", v.status, v.raw)
	}
}

func TestGuestPerDevice(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	first := h.guest(devA)
	if first.status != http.StatusOK || first.obj["guest"] != true || first.str("name") != "游客" {
		t.Fatalf("guest: %d %s", first.status, first.raw)
	}
	h.clock.Advance(24 * time.Hour)
	again, other := h.guest(devA), h.guest(devB)
	// Same device: the same account, so the trial did not restart.
	if again.sub("plan")["expire_time"] != first.sub("plan")["expire_time"] {
		t.Fatalf("same device got a new guest: %s vs %s", first.raw, again.raw)
	}
	if other.sub("plan")["expire_time"] == first.sub("plan")["expire_time"] {
		t.Fatalf("another device shares the guest: %s", other.raw)
	}
	if again.str("token") == first.str("token") {
		t.Fatal("a new sign-in must get a new token")
	}
	// Guests do not push each other out.
	for _, tok := range []string{first.str("token"), again.str("token")} {
		if r := h.post("/api/auth/validate", tok, "{}"); r.status != http.StatusOK || r.obj["guest"] != true {
			t.Fatalf("guest token: %d %s", r.status, r.raw)
		}
	}
	for _, dev := range []string{"", "0123", strings.ToUpper(devA), devA + "0"} {
		expectFailure(t, h.guest(dev), http.StatusBadRequest)
	}
	// A guest is not an account one can sign in to.
	expectFailure(t, h.login("游客", "secret123", devA), http.StatusUnauthorized)
}

func TestSignInLimit(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	login := func(account, password, addr string) int {
		req := httptest.NewRequest(http.MethodPost, "/api/auth/login",
			strings.NewReader(`{"account":"`+account+`","password":"`+password+`","device_id":"`+devA+`"}`))
		req.RemoteAddr = addr + ":40000"
		req.Header.Set("Content-Type", "application/json")
		rec := httptest.NewRecorder()
		h.api.ServeHTTP(rec, req)
		if rec.Code == http.StatusTooManyRequests && !strings.Contains(rec.Body.String(), "分钟后再试") {
			t.Fatalf("429 without the wait in its message: %s", rec.Body)
		}
		return rec.Code
	}
	for i := 0; i < 5; i++ {
		if c := login("alice", "wrong1234", "127.0.0.2"); c != http.StatusUnauthorized {
			t.Fatalf("failure %d: status %d", i+1, c)
		}
	}
	// Blocked now, even with the right password, and the name's case does not help.
	if c := login("Alice", "secret123", "127.0.0.2"); c != http.StatusTooManyRequests {
		t.Fatalf("sixth attempt: %d", c)
	}
	// Another address and another account are counted apart.
	if c := login("alice", "secret123", "127.0.0.3"); c != http.StatusOK {
		t.Fatalf("other address: %d", c)
	}
	if c := login("bob", "wrong1234", "127.0.0.2"); c != http.StatusUnauthorized {
		t.Fatalf("other account: %d", c)
	}
	h.clock.Advance(15*time.Minute + time.Second)
	if c := login("alice", "secret123", "127.0.0.2"); c != http.StatusOK {
		t.Fatalf("after the window: %d", c)
	}
	// Success clears the count: four more failures do not block.
	for i := 0; i < 4; i++ {
		login("alice", "wrong1234", "127.0.0.2")
	}
	if c := login("alice", "secret123", "127.0.0.2"); c != http.StatusOK {
		t.Fatalf("count not cleared by success: %d", c)
	}
}

func TestTrialWithoutEnd(t *testing.T) {
	store, err := OpenStore(t.TempDir())
	if err != nil {
		t.Fatal(err)
	}
	defer store.Close()
	clock := &fakeClock{t: time.Date(2026, 3, 1, 0, 0, 0, 0, time.UTC)}
	api := New(store, nil, nil, Config{TrialPlan: "体验套餐", TrialDays: 0, Now: clock.Now})
	post := func(path, token, body string) *httptest.ResponseRecorder {
		req := httptest.NewRequest(http.MethodPost, path, strings.NewReader(body))
		req.Header.Set("Content-Type", "application/json")
		if token != "" {
			req.Header.Set("Authorization", "Bearer "+token)
		}
		rec := httptest.NewRecorder()
		api.ServeHTTP(rec, req)
		return rec
	}
	rec := post("/api/auth/guest", "", `{"device_id":"`+devA+`"}`)
	if !strings.Contains(rec.Body.String(), `"plan":{"name":"体验套餐","expire_time":0}`) {
		t.Fatalf("guest on an endless trial: %s", rec.Body)
	}
	clock.Advance(10 * 365 * 24 * time.Hour)
	// The old token has long run out; the guest comes back with a new one.
	rec = post("/api/auth/guest", "", `{"device_id":"`+devA+`"}`)
	var r struct{ Token string }
	json.Unmarshal(rec.Body.Bytes(), &r)
	if rec := post("/api/subscribe", r.Token, "{}"); rec.Code != http.StatusOK {
		t.Fatalf("endless trial ended: %d %s", rec.Code, rec.Body)
	}
}
