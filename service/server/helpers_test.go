package server

import (
	"bytes"
	"encoding/json"
	"io"
	"net/http"
	"net/http/httptest"
	"strings"
	"sync"
	"testing"
	"time"
)

const (
	devA = "0123456789abcdef0123456789abcdef"
	devB = "fedcba9876543210fedcba9876543210"
)

// fakeClock lets a test move time forward past trial ends and windows.
type fakeClock struct {
	mu sync.Mutex
	t  time.Time
}

func (c *fakeClock) Now() time.Time {
	c.mu.Lock()
	defer c.mu.Unlock()
	return c.t
}

func (c *fakeClock) Advance(d time.Duration) {
	c.mu.Lock()
	c.t = c.t.Add(d)
	c.mu.Unlock()
}

type harness struct {
	t       *testing.T
	dataDir string
	store   *Store
	api     *Server
	http    *httptest.Server
	clock   *fakeClock
}

type harnessOpts struct {
	nodes    *NodeSource
	releases *Releases
	cfg      func(*Config) // changes to the default test configuration
}

func newHarness(t *testing.T, o harnessOpts) *harness {
	t.Helper()
	dir := t.TempDir()
	store, err := OpenStore(dir)
	if err != nil {
		t.Fatal(err)
	}
	clock := &fakeClock{t: time.Date(2026, 3, 1, 12, 0, 0, 0, time.UTC)}
	cfg := Config{TrialPlan: "试用套餐", TrialDays: 7, Now: clock.Now}
	if o.cfg != nil {
		o.cfg(&cfg)
	}
	api := New(store, o.nodes, o.releases, cfg)
	srv := httptest.NewServer(api) // listens on 127.0.0.1
	h := &harness{t: t, dataDir: dir, store: store, api: api, http: srv, clock: clock}
	t.Cleanup(func() {
		api.Close()
		srv.Close()
		store.Close()
	})
	return h
}

type reply struct {
	status int
	header http.Header
	raw    []byte
	obj    map[string]any
}

func (r reply) str(key string) string {
	s, _ := r.obj[key].(string)
	return s
}

func (r reply) sub(key string) map[string]any {
	m, _ := r.obj[key].(map[string]any)
	return m
}

func (h *harness) do(method, path, token string, body io.Reader) reply {
	h.t.Helper()
	req, err := http.NewRequest(method, h.http.URL+path, body)
	if err != nil {
		h.t.Fatal(err)
	}
	req.Header.Set("Content-Type", "application/json")
	if token != "" {
		req.Header.Set("Authorization", "Bearer "+token)
	}
	resp, err := h.http.Client().Do(req)
	if err != nil {
		h.t.Fatal(err)
	}
	defer resp.Body.Close()
	raw, err := io.ReadAll(resp.Body)
	if err != nil {
		h.t.Fatal(err)
	}
	r := reply{status: resp.StatusCode, header: resp.Header, raw: raw}
	if strings.HasPrefix(resp.Header.Get("Content-Type"), "application/json") {
		if err := json.Unmarshal(raw, &r.obj); err != nil {
			h.t.Fatalf("%s %s: reply is not a JSON object: %v: %s", method, path, err, raw)
		}
	}
	return r
}

func (h *harness) post(path, token string, body any) reply {
	h.t.Helper()
	var rd io.Reader
	switch b := body.(type) {
	case nil:
	case string:
		rd = strings.NewReader(b)
	default:
		data, err := json.Marshal(b)
		if err != nil {
			h.t.Fatal(err)
		}
		rd = bytes.NewReader(data)
	}
	return h.do(http.MethodPost, path, token, rd)
}

func (h *harness) register(account, password, email string) reply {
	h.t.Helper()
	return h.post("/api/auth/register", "", map[string]any{
		"account": account, "password": password, "email": email, "device_id": devA})
}

func (h *harness) login(account, password, device string) reply {
	h.t.Helper()
	return h.post("/api/auth/login", "", map[string]any{
		"account": account, "password": password, "device_id": device})
}

// mustLogin registers nothing; it signs an existing account in and returns the token.
func (h *harness) mustLogin(account, password, device string) string {
	h.t.Helper()
	r := h.login(account, password, device)
	if r.status != http.StatusOK || r.obj["success"] != true || r.str("token") == "" {
		h.t.Fatalf("login %s: %d %s", account, r.status, r.raw)
	}
	return r.str("token")
}

func (h *harness) guest(device string) reply {
	h.t.Helper()
	return h.post("/api/auth/guest", "", map[string]any{"device_id": device})
}

// expectFailure checks the shape every refusal has.
func expectFailure(t *testing.T, r reply, status int) {
	t.Helper()
	if r.status != status {
		t.Fatalf("status %d, want %d: %s", r.status, status, r.raw)
	}
	if r.obj == nil || r.obj["success"] != false || r.str("message") == "" {
		t.Fatalf("refusal without success=false and a message: %s", r.raw)
	}
}
