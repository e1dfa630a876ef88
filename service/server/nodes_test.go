package server

import (
	"encoding/json"
	"net/http"
	"os"
	"path/filepath"
	"testing"
	"time"
)

func TestNodesFile(t *testing.T) {
	dir := t.TempDir()
	path := filepath.Join(dir, "nodes.json")
	writeFile(t, path, []byte(`[{"id":"hk-1","name":"香港 01","protocol":"vless","host":"127.0.0.1","port":443,"uuid":"u","extra":{"kept":true}}]`))
	demo := []json.RawMessage{json.RawMessage(`{"id":"demo-ss","name":"香港-演示 Shadowsocks"}`)}
	ns, err := NewNodeSource(path, demo, nil)
	if err != nil {
		t.Fatal(err)
	}
	h := newHarness(t, harnessOpts{nodes: ns})
	token := h.guest(devA).str("token")

	names := func() []any {
		t.Helper()
		r := h.post("/api/subscribe", token, "{}")
		nodes, ok := r.obj["nodes"].([]any)
		if r.status != http.StatusOK || !ok {
			t.Fatalf("subscribe: %d %s", r.status, r.raw)
		}
		var out []any
		for _, n := range nodes {
			out = append(out, n.(map[string]any)["name"])
		}
		return out
	}
	r := h.post("/api/subscribe", token, "{}")
	first := r.obj["nodes"].([]any)[0].(map[string]any)
	// Records go out as the operator wrote them.
	if first["port"] != float64(443) || first["uuid"] != "u" || first["extra"].(map[string]any)["kept"] != true {
		t.Fatalf("node not passed through: %s", r.raw)
	}
	if got := names(); len(got) != 2 || got[0] != "香港 01" || got[1] != "香港-演示 Shadowsocks" {
		t.Fatalf("nodes: %v", got)
	}

	// Edits within one clock tick must still be seen as changes.
	edits := 0
	bump := func() {
		edits++
		later := time.Now().Add(time.Duration(edits) * time.Hour)
		os.Chtimes(path, later, later)
	}
	writeFile(t, path, []byte(`[{"name":"日本 01"},{"name":"美国 01"}]`))
	bump()
	if got := names(); len(got) != 3 || got[0] != "日本 01" {
		t.Fatalf("edited file not picked up: %v", got)
	}
	// A broken edit keeps the last good list.
	writeFile(t, path, []byte(`[{"name":`))
	bump()
	if got := names(); len(got) != 3 || got[0] != "日本 01" {
		t.Fatalf("broken edit: %v", got)
	}
	os.Remove(path)
	if got := names(); len(got) != 1 {
		t.Fatalf("removed file: %v", got)
	}
}

func TestLoadNodesFile(t *testing.T) {
	dir := t.TempDir()
	if nodes, err := LoadNodesFile(filepath.Join(dir, "absent.json")); err != nil || len(nodes) != 0 {
		t.Fatalf("absent file: %v %v", nodes, err)
	}
	bad := map[string]string{
		"malformed":          `[{"name":`,
		"object":             `{"nodes":[]}`,
		"null":               `null`,
		"number":             `3`,
		"non-object element": `[{"name":"a"}, 5]`,
		"empty file":         ``,
	}
	for name, content := range bad {
		t.Run(name, func(t *testing.T) {
			p := filepath.Join(dir, name+".json")
			writeFile(t, p, []byte(content))
			if _, err := LoadNodesFile(p); err == nil {
				t.Fatal("accepted")
			}
			if _, err := NewNodeSource(p, nil, nil); err == nil {
				t.Fatal("node source accepted it")
			}
		})
	}
	p := filepath.Join(dir, "empty.json")
	writeFile(t, p, []byte(" [ ] "))
	if nodes, err := LoadNodesFile(p); err != nil || len(nodes) != 0 {
		t.Fatalf("empty array: %v %v", nodes, err)
	}
}
