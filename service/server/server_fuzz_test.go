package server

import (
	"bytes"
	"encoding/json"
	"net/http"
	"net/http/httptest"
	"strings"
	"testing"
	"time"
)

// The routes a fuzzed request goes to; the byte in the input picks one.
var fuzzRoutes = []struct{ method, path string }{
	{http.MethodPost, "/api/auth/register"},
	{http.MethodPost, "/api/auth/login"},
	{http.MethodPost, "/api/auth/guest"},
	{http.MethodPost, "/api/auth/validate"},
	{http.MethodPost, "/api/subscribe"},
	{http.MethodPost, "/api/auth/logout"},
	{http.MethodGet, "/api/app/version"},
	{http.MethodGet, "/api/ws/session"},
}

// fuzzService is one service with a signed-in account and a guest, answered
// in process: no listener, so each input costs only the handler's own work.
// The seeds sign in as bob, so alice's session stays open.
type fuzzService struct {
	api    *Server
	tokens []string // none, account, guest, unknown
}

func newFuzzService(f *testing.F) *fuzzService {
	f.Helper()
	store, err := OpenStore(f.TempDir())
	if err != nil {
		f.Fatal(err)
	}
	clock := &fakeClock{t: time.Date(2026, 3, 1, 12, 0, 0, 0, time.UTC)}
	nodes, err := NewNodeSource("", []json.RawMessage{json.RawMessage(`{"id":"n1","protocol":"vless","host":"127.0.0.1","port":443}`)}, nil)
	if err != nil {
		f.Fatal(err)
	}
	api := New(store, nodes, nil, Config{TrialDays: 7, Now: clock.Now})
	f.Cleanup(func() {
		api.Close()
		store.Close()
	})
	s := &fuzzService{api: api}
	for _, account := range []string{"alice", "bob"} {
		s.serve(http.MethodPost, "/api/auth/register", "", []byte(`{"account":"`+account+`","password":"secret123","device_id":"`+devA+`"}`))
	}
	account := s.token(f, "/api/auth/login", `{"account":"alice","password":"secret123","device_id":"`+devA+`"}`)
	guest := s.token(f, "/api/auth/guest", `{"device_id":"`+devB+`"}`)
	s.tokens = []string{"", account, guest, strings.Repeat("ab", 16)}
	return s
}

func (s *fuzzService) serve(method, target, token string, body []byte) *httptest.ResponseRecorder {
	req := httptest.NewRequest(method, target, bytes.NewReader(body))
	req.Header.Set("Content-Type", "application/json")
	if token != "" {
		req.Header.Set("Authorization", "Bearer "+token)
	}
	rec := httptest.NewRecorder()
	s.api.ServeHTTP(rec, req)
	return rec
}

func (s *fuzzService) token(f testing.TB, path, body string) string {
	f.Helper()
	rec := s.serve(http.MethodPost, path, "", []byte(body))
	var r struct{ Token string }
	if rec.Code != http.StatusOK || json.Unmarshal(rec.Body.Bytes(), &r) != nil || r.Token == "" {
		f.Fatalf("%s: %d %s", path, rec.Code, rec.Body.Bytes())
	}
	return r.Token
}

// Whatever the body, every handler answers in JSON, never with a 500, and
// says success exactly when the status is 200.
func FuzzHandlers(f *testing.F) {
	s := newFuzzService(f)
	seeds := []struct {
		route, token uint8
		body         string
	}{
		{0, 0, `{"account":"bob","password":"passw0rd99","email":"bob@example.com","device_id":"` + devA + `"}`},
		{0, 0, `{"account":"alice","password":"secret123"}`},
		{0, 0, `{"account":"a b","password":"short"}`},
		{1, 0, `{"account":"bob","password":"secret123","device_id":"` + devA + `"}`},
		{1, 0, `{"account":"bob","password":"wrong"}`},
		{1, 0, `{"account":1,"password":2,"device_id":3}`},
		{2, 0, `{"device_id":"` + devB + `"}`},
		{2, 0, `{"device_id":"not-hex"}`},
		{3, 1, `{"device_id":"` + devA + `"}`},
		{3, 2, ``},
		{3, 3, `{}`},
		{4, 1, `{"device_id":"` + devA + `"}`},
		{4, 0, `{"device_id":{"a":1}}`},
		{4, 2, `[{"device_id":"x"}] trailing`},
		{5, 2, `{"device_id":"` + devB + `"}`},
		{5, 0, ``},
		{5, 3, `{}`},
		{6, 0, `channel=test`},
		{6, 0, `channel=../../etc`},
		{7, 1, `token`},
	}
	for _, sd := range seeds {
		f.Add(sd.route, sd.token, []byte(sd.body))
	}
	f.Fuzz(func(t *testing.T, route, token uint8, body []byte) {
		r := fuzzRoutes[int(route)%len(fuzzRoutes)]
		tok := s.tokens[int(token)%len(s.tokens)]
		if r.path == "/api/auth/logout" && (tok == s.tokens[1] || tok == s.tokens[2]) {
			// Signing out ends a session of its own, not the ones the other inputs use.
			tok = s.token(t, "/api/auth/guest", `{"device_id":"`+devB+`"}`)
		}
		target := r.path
		if r.method == http.MethodGet {
			// GET handlers read the query; the body's text becomes one.
			q := strings.Map(func(c rune) rune {
				if c <= ' ' || c == '#' || c >= 0x7f {
					return -1
				}
				return c
			}, string(body))
			if r.path == "/api/ws/session" {
				q = "token=" + tok
			}
			target += "?" + q
		}
		rec := s.serve(r.method, target, tok, body)
		if rec.Code >= 500 {
			t.Fatalf("%s %s: %d %s", r.method, target, rec.Code, rec.Body.Bytes())
		}
		if ct := rec.Header().Get("Content-Type"); !strings.HasPrefix(ct, "application/json") {
			t.Fatalf("%s: reply of type %q", r.path, ct)
		}
		var reply struct {
			Success *bool   `json:"success"`
			Message *string `json:"message"`
		}
		if err := json.Unmarshal(rec.Body.Bytes(), &reply); err != nil || reply.Success == nil {
			t.Fatalf("%s: reply is not an object with success: %v %s", r.path, err, rec.Body.Bytes())
		}
		if *reply.Success != (rec.Code == http.StatusOK) {
			t.Fatalf("%s: success %v with status %d: %s", r.path, *reply.Success, rec.Code, rec.Body.Bytes())
		}
		if !*reply.Success && (reply.Message == nil || *reply.Message == "") {
			t.Fatalf("%s: refusal without a message: %s", r.path, rec.Body.Bytes())
		}
	})
}
