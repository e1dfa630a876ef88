package server

import (
	"net/http"
	"strings"
	"testing"
)

// Every endpoint answers bad input with a 4xx JSON refusal: never a 500,
// never a dropped connection.
func TestBadInputOnEveryEndpoint(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "secret123", "")
	token := h.mustLogin("alice", "secret123", devA)

	huge := `{"account":"` + strings.Repeat("a", 100<<10) + `","password":"x"}`
	bodies := []struct {
		name, body string
		status     int
	}{
		{"malformed JSON", `{"account":`, http.StatusBadRequest},
		{"not JSON", `account=alice`, http.StatusBadRequest},
		{"array", `[{"account":"alice"}]`, http.StatusBadRequest},
		{"null", `null`, http.StatusBadRequest},
		{"string", `"alice"`, http.StatusBadRequest},
		{"number for text", `{"account":1,"password":2,"device_id":3}`, http.StatusBadRequest},
		{"object for text", `{"device_id":{"a":1}}`, http.StatusBadRequest},
		{"trailing garbage", `{"device_id":"` + devA + `"} xyz`, http.StatusBadRequest},
		{"oversized", huge, http.StatusRequestEntityTooLarge},
	}
	endpoints := []struct {
		path, token string
	}{
		{"/api/auth/register", ""},
		{"/api/auth/login", ""},
		{"/api/auth/guest", ""},
		{"/api/auth/validate", token},
		{"/api/subscribe", token},
	}
	for _, ep := range endpoints {
		for _, b := range bodies {
			t.Run(ep.path+"/"+b.name, func(t *testing.T) {
				expectFailure(t, h.post(ep.path, ep.token, b.body), b.status)
			})
		}
	}
	// Sign-in endpoints need a body; the token endpoints take an empty one.
	for _, path := range []string{"/api/auth/register", "/api/auth/login", "/api/auth/guest"} {
		expectFailure(t, h.post(path, "", ""), http.StatusBadRequest)
	}
	for _, path := range []string{"/api/auth/validate", "/api/subscribe"} {
		if r := h.post(path, token, ""); r.status != http.StatusOK {
			t.Errorf("%s with empty body: %d %s", path, r.status, r.raw)
		}
	}
	// Strings that look like SQL are data, nothing more.
	expectFailure(t, h.login("alice' OR '1'='1", "x' OR '1'='1", devA), http.StatusUnauthorized)
	if r := h.register("o'brien;--", "secret123", ""); r.status != http.StatusOK {
		t.Fatalf("quote in account: %s", r.raw)
	}
	h.mustLogin("o'brien;--", "secret123", devA)
}

func TestMethodsAndPaths(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	cases := []struct {
		method, path string
		status       int
	}{
		{http.MethodGet, "/api/auth/login", http.StatusMethodNotAllowed},
		{http.MethodPut, "/api/subscribe", http.StatusMethodNotAllowed},
		{http.MethodPost, "/api/app/version", http.StatusMethodNotAllowed},
		{http.MethodDelete, "/api/ws/session", http.StatusMethodNotAllowed},
		{http.MethodGet, "/api/nothing", http.StatusNotFound},
		{http.MethodGet, "/", http.StatusNotFound},
		{http.MethodGet, "/api/app/version?channel=../../etc", http.StatusBadRequest},
		{http.MethodGet, "/api/app/version?channel=beta", http.StatusBadRequest},
		// A plain GET of the websocket path without an upgrade is refused as JSON too.
		{http.MethodGet, "/api/ws/session", http.StatusUnauthorized},
	}
	for _, c := range cases {
		t.Run(c.method+" "+c.path, func(t *testing.T) {
			expectFailure(t, h.do(c.method, c.path, "", nil), c.status)
		})
	}
	// The websocket path with a good token but no upgrade.
	token := h.guest(devA).str("token")
	expectFailure(t, h.do(http.MethodGet, "/api/ws/session?token="+token, "", nil), http.StatusBadRequest)
}
