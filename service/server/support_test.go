package server

import (
	"context"
	"net/http"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"
)

func messagesOf(t *testing.T, r reply) []map[string]any {
	t.Helper()
	raw, ok := r.obj["messages"].([]any)
	if !ok {
		t.Fatalf("no messages list: %s", r.raw)
	}
	out := make([]map[string]any, len(raw))
	for i, m := range raw {
		out[i], _ = m.(map[string]any)
	}
	return out
}

func TestMessagesRoundTripWithOperatorReply(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "abc12345", "")
	h.register("bob", "abc12345", "")
	alice := h.mustLogin("alice", "abc12345", devA)
	bob := h.mustLogin("bob", "abc12345", devB)

	r := h.do(http.MethodGet, "/api/messages", alice, nil)
	if r.status != http.StatusOK || len(messagesOf(t, r)) != 0 {
		t.Fatalf("empty inbox: %d %s", r.status, r.raw)
	}
	r = h.post("/api/messages", alice, map[string]any{"content": "  连不上香港节点  "})
	if r.status != http.StatusOK || r.str("message") == "" {
		t.Fatalf("send: %d %s", r.status, r.raw)
	}
	list := messagesOf(t, r)
	if len(list) != 1 || list[0]["content"] != "连不上香港节点" || list[0]["reply"] != "" {
		t.Fatalf("after send: %s", r.raw)
	}
	h.post("/api/messages", bob, map[string]any{"content": "bob's question"})

	// The operator sees both, unanswered, with who wrote them; answers one.
	inbox, err := h.store.Inbox(context.Background(), false)
	if err != nil || len(inbox) != 2 || inbox[0].Account != "alice" || inbox[1].Account != "bob" {
		t.Fatalf("inbox: %v %+v", err, inbox)
	}
	if err := h.store.ReplyMessage(context.Background(), inbox[0].ID, "已修复，请刷新节点", 100); err != nil {
		t.Fatal(err)
	}
	if err := h.store.ReplyMessage(context.Background(), 9999, "x", 100); !IsNotFound(err) {
		t.Fatalf("unknown id: %v", err)
	}
	if open, _ := h.store.Inbox(context.Background(), false); len(open) != 1 || open[0].Account != "bob" {
		t.Fatalf("open after reply: %+v", open)
	}

	// Each user sees only their own, with the reply.
	list = messagesOf(t, h.do(http.MethodGet, "/api/messages", alice, nil))
	if len(list) != 1 || list[0]["reply"] != "已修复，请刷新节点" {
		t.Fatalf("alice: %+v", list)
	}
	list = messagesOf(t, h.do(http.MethodGet, "/api/messages", bob, nil))
	if len(list) != 1 || list[0]["content"] != "bob's question" || list[0]["reply"] != "" {
		t.Fatalf("bob: %+v", list)
	}
}

func TestMessagesRefusals(t *testing.T) {
	h := newHarness(t, harnessOpts{})
	h.register("alice", "abc12345", "")
	tok := h.mustLogin("alice", "abc12345", devA)

	cases := []struct {
		name   string
		token  string
		body   any
		status int
	}{
		{"no token", "", map[string]any{"content": "hi"}, http.StatusUnauthorized},
		{"unknown token", "nope", map[string]any{"content": "hi"}, http.StatusUnauthorized},
		{"empty", tok, map[string]any{"content": "   "}, http.StatusBadRequest},
		{"missing", tok, map[string]any{}, http.StatusBadRequest},
		{"too long", tok, map[string]any{"content": strings.Repeat("长", MaxMessageRunes+1)}, http.StatusBadRequest},
		{"not an object", tok, `"hi"`, http.StatusBadRequest},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			expectFailure(t, h.post("/api/messages", c.token, c.body), c.status)
		})
	}
	// exactly the limit is accepted
	if r := h.post("/api/messages", tok, map[string]any{"content": strings.Repeat("长", MaxMessageRunes)}); r.status != http.StatusOK {
		t.Fatalf("at the limit: %d %s", r.status, r.raw)
	}
	expectFailure(t, h.do(http.MethodGet, "/api/messages", "", nil), http.StatusUnauthorized)
	expectFailure(t, h.do(http.MethodPut, "/api/messages", tok, nil), http.StatusMethodNotAllowed)
	// the service's own checks hold here too
	req, _ := http.NewRequest(http.MethodPost, h.http.URL+"/api/messages", strings.NewReader(`{"content":"x"}`))
	req.Header.Set("Authorization", "Bearer "+tok)
	req.Header.Set("Content-Type", "text/plain")
	resp, err := h.http.Client().Do(req)
	if err != nil {
		t.Fatal(err)
	}
	resp.Body.Close()
	if resp.StatusCode != http.StatusUnsupportedMediaType {
		t.Fatalf("text/plain: %d", resp.StatusCode)
	}
}

func TestMessagesRateLimitPerUser(t *testing.T) {
	h := newHarness(t, harnessOpts{cfg: func(c *Config) { c.MessagesPerHour = 2 }})
	h.register("alice", "abc12345", "")
	h.register("bob", "abc12345", "")
	alice := h.mustLogin("alice", "abc12345", devA)
	bob := h.mustLogin("bob", "abc12345", devB)
	for i := 0; i < 2; i++ {
		if r := h.post("/api/messages", alice, map[string]any{"content": "q"}); r.status != http.StatusOK {
			t.Fatalf("message %d: %d %s", i, r.status, r.raw)
		}
	}
	expectFailure(t, h.post("/api/messages", alice, map[string]any{"content": "q"}), http.StatusTooManyRequests)
	// another user is not held back by alice
	if r := h.post("/api/messages", bob, map[string]any{"content": "q"}); r.status != http.StatusOK {
		t.Fatalf("bob: %d %s", r.status, r.raw)
	}
	h.clock.Advance(time.Hour + time.Second)
	if r := h.post("/api/messages", alice, map[string]any{"content": "q"}); r.status != http.StatusOK {
		t.Fatalf("after the window: %d %s", r.status, r.raw)
	}
	if list := messagesOf(t, h.do(http.MethodGet, "/api/messages", alice, nil)); len(list) != 3 {
		t.Fatalf("stored: %d", len(list))
	}
}

func TestPlansFromOperatorFile(t *testing.T) {
	dir := t.TempDir()
	path := filepath.Join(dir, "plans.json")
	h := newHarness(t, harnessOpts{cfg: func(c *Config) { c.PlansFile = path }})

	plans := func() []any {
		r := h.do(http.MethodGet, "/api/plans", "", nil)
		if r.status != http.StatusOK {
			t.Fatalf("plans: %d %s", r.status, r.raw)
		}
		list, ok := r.obj["plans"].([]any)
		if !ok {
			t.Fatalf("no plans list: %s", r.raw)
		}
		return list
	}
	if got := plans(); len(got) != 0 {
		t.Fatalf("no file: %v", got)
	}
	write := func(s string) {
		if err := os.WriteFile(path, []byte(s), 0o600); err != nil {
			t.Fatal(err)
		}
	}
	write(`[{"name":"月卡","days":30,"price":"¥25"},{"name":"年卡","days":365,"price":"¥240"}]`)
	got := plans()
	if len(got) != 2 {
		t.Fatalf("two plans: %v", got)
	}
	first, _ := got[0].(map[string]any)
	if first["name"] != "月卡" || first["days"] != float64(30) || first["price"] != "¥25" {
		t.Fatalf("first plan: %v", first)
	}
	// broken or unreasonable files list nothing rather than half a list
	for _, bad := range []string{`{"name":"x"}`, `[{"days":30}]`, `[{"name":"x","days":-1}]`, `not json`,
		"[" + strings.Repeat(" ", maxPlansFileBytes) + "]"} {
		write(bad)
		if got := plans(); len(got) != 0 {
			t.Fatalf("%.20q listed %v", bad, got)
		}
	}
	expectFailure(t, h.post("/api/plans", "", map[string]any{}), http.StatusMethodNotAllowed)
}
