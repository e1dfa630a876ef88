package main

import (
	"encoding/json"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"testing"

	"lantu/core/demoserver"
)

// The demo servers run for real: every node the service lists answers on
// its loopback port and is named under a region of the client's list.
func TestDemoNodesAreListedAndListening(t *testing.T) {
	dir := t.TempDir()
	nodesFile := filepath.Join(dir, "nodes.json")
	os.WriteFile(nodesFile, []byte(`[{"id":"own","name":"香港 01","host":"127.0.0.1","port":1}]`), 0o644)
	o, err := parseOptions([]string{"--listen", "127.0.0.1:0", "--data", filepath.Join(dir, "data"),
		"--nodes", nodesFile, "--demo"}, os.Stderr)
	if err != nil {
		t.Fatal(err)
	}
	svc, err := start(o, testLogger(t))
	if err != nil {
		t.Fatal(err)
	}
	defer svc.stop()
	base := "http://" + svc.addr()

	resp, err := http.Post(base+"/api/auth/guest", "application/json",
		strings.NewReader(`{"device_id":"0123456789abcdef0123456789abcdef"}`))
	if err != nil {
		t.Fatal(err)
	}
	var login map[string]any
	json.NewDecoder(resp.Body).Decode(&login)
	resp.Body.Close()
	req, _ := http.NewRequest(http.MethodPost, base+"/api/subscribe", strings.NewReader("{}"))
	req.Header.Set("Authorization", "Bearer "+login["token"].(string))
	req.Header.Set("Content-Type", "application/json")
	resp, err = http.DefaultClient.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	var sub struct {
		Nodes []demoserver.Node `json:"nodes"`
	}
	json.NewDecoder(resp.Body).Decode(&sub)
	resp.Body.Close()

	want := demoserver.Protocols()
	if len(sub.Nodes) != 1+len(want) || sub.Nodes[0].ID != "own" {
		t.Fatalf("want the file's node then %d demo nodes, got %+v", len(want), sub.Nodes)
	}
	regionWords := []string{"香港", "日本", "美国", "台湾", "新加坡", "马来西亚"}
	for i, n := range sub.Nodes[1:] {
		if n.Protocol != want[i] || n.Host != "127.0.0.1" || n.Port <= 0 {
			t.Errorf("demo node %d: %+v", i, n)
		}
		hasRegion := false
		for _, w := range regionWords {
			hasRegion = hasRegion || strings.HasPrefix(n.Name, w+"-")
		}
		if !hasRegion {
			t.Errorf("demo node %q is under no region", n.Name)
		}
		if n.Network == "tcp" {
			c, err := net.Dial("tcp", net.JoinHostPort(n.Host, strconv.Itoa(n.Port)))
			if err != nil {
				t.Errorf("%s not listening: %v", n.Protocol, err)
				continue
			}
			c.Close()
		}
	}
}
