package main

import (
	"bytes"
	"context"
	"encoding/json"
	"log"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"regexp"
	"strings"
	"testing"
	"time"

	"lantu/service/server"
)

func TestFlagErrors(t *testing.T) {
	cases := []struct {
		name string
		args []string
		want string
	}{
		{"unknown flag", []string{"--port", "1"}, "port"},
		{"stray argument", []string{"extra"}, "多余的参数"},
		{"listen without port", []string{"--listen", "127.0.0.1"}, "--listen"},
		{"negative trial", []string{"--trial-days", "-1"}, "--trial-days"},
		{"trial not a number", []string{"--trial-days", "seven"}, "trial-days"},
		{"empty data", []string{"--data", ""}, "--data"},
		{"empty trial plan", []string{"--trial-plan", ""}, "--trial-plan"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			var stderr bytes.Buffer
			if code := run(c.args, &stderr, nil); code == 0 {
				t.Fatal("exit status 0")
			}
			if !strings.Contains(stderr.String(), c.want) {
				t.Fatalf("message does not name the problem (%q): %s", c.want, stderr.String())
			}
		})
	}
}

func TestHelpAndDefaults(t *testing.T) {
	var stderr bytes.Buffer
	if code := run([]string{"--help"}, &stderr, nil); code != 0 {
		t.Fatalf("--help exit %d", code)
	}
	for _, f := range []string{"--listen", "--data", "--nodes", "--releases", "--demo"} {
		if !strings.Contains(stderr.String(), f[1:]) {
			t.Errorf("help does not mention %s", f)
		}
	}
	o, err := parseOptions(nil, &stderr)
	if err != nil {
		t.Fatal(err)
	}
	if o.listen != "127.0.0.1:8899" || o.nodesFile != filepath.Join(o.dataDir, "nodes.json") ||
		o.releases != filepath.Join(o.dataDir, "releases") || o.trialDays != 7 || o.demo {
		t.Fatalf("defaults: %+v", o)
	}
}

func TestStartupFailures(t *testing.T) {
	dir := t.TempDir()
	notADir := filepath.Join(dir, "file")
	os.WriteFile(notADir, []byte("x"), 0o644)
	badNodes := filepath.Join(dir, "nodes.json")
	os.WriteFile(badNodes, []byte(`{"not":"an array"}`), 0o644)
	cases := []struct {
		name string
		args []string
		want string
	}{
		{"data dir is a file", []string{"--data", notADir}, "数据目录"},
		{"data dir below a file", []string{"--data", filepath.Join(notADir, "sub")}, "数据目录"},
		{"malformed nodes", []string{"--data", filepath.Join(dir, "d1"), "--nodes", badNodes}, "节点文件"},
	}
	busy, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer busy.Close()
	cases = append(cases, struct {
		name string
		args []string
		want string
	}{"address in use", []string{"--data", filepath.Join(dir, "d2"), "--listen", busy.Addr().String()}, "无法监听"})
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			var stderr bytes.Buffer
			args := append([]string{"--listen", "127.0.0.1:0"}, c.args...)
			if code := run(args, &stderr, nil); code != 1 {
				t.Fatalf("exit %d: %s", code, stderr.String())
			}
			if !strings.Contains(stderr.String(), c.want) {
				t.Fatalf("message: %s", stderr.String())
			}
		})
	}
}

func TestRunServesAndStops(t *testing.T) {
	dir := t.TempDir()
	nodes := filepath.Join(dir, "nodes.json")
	os.WriteFile(nodes, []byte(`[{"name":"香港 01","host":"127.0.0.1","port":1}]`), 0o644)
	r, w, err := os.Pipe()
	if err != nil {
		t.Fatal(err)
	}
	stop := make(chan os.Signal, 1)
	done := make(chan int, 1)
	go func() {
		done <- run([]string{"--listen", "127.0.0.1:0", "--data", filepath.Join(dir, "data"), "--nodes", nodes}, w, stop)
		w.Close()
	}()
	var logText bytes.Buffer
	addr := ""
	buf := make([]byte, 4096)
	re := regexp.MustCompile(`http://(127\.0\.0\.1:\d+)`)
	for addr == "" {
		n, err := r.Read(buf)
		if err != nil {
			t.Fatalf("service ended before listening: %s", logText.String())
		}
		logText.Write(buf[:n])
		if m := re.FindStringSubmatch(logText.String()); m != nil {
			addr = m[1]
		}
	}
	drained := make(chan struct{})
	go func() { // keep draining so the service never blocks on its log
		defer close(drained)
		for {
			n, err := r.Read(buf)
			if err != nil {
				return
			}
			logText.Write(buf[:n])
		}
	}()
	const password = "secret123"
	post := func(path, body string) map[string]any {
		resp, err := http.Post("http://"+addr+path, "application/json", strings.NewReader(body))
		if err != nil {
			t.Fatal(err)
		}
		defer resp.Body.Close()
		var obj map[string]any
		json.NewDecoder(resp.Body).Decode(&obj)
		return obj
	}
	post("/api/auth/register", `{"account":"alice","password":"`+password+`"}`)
	login := post("/api/auth/login", `{"account":"alice","password":"`+password+`"}`)
	token, _ := login["token"].(string)
	if token == "" {
		t.Fatalf("login: %v", login)
	}
	req, _ := http.NewRequest(http.MethodPost, "http://"+addr+"/api/subscribe", strings.NewReader("{}"))
	req.Header.Set("Authorization", "Bearer "+token)
	req.Header.Set("Content-Type", "application/json")
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	var sub map[string]any
	json.NewDecoder(resp.Body).Decode(&sub)
	resp.Body.Close()
	if n, _ := sub["nodes"].([]any); len(n) != 1 {
		t.Fatalf("subscribe: %v", sub)
	}

	stop <- os.Interrupt
	select {
	case code := <-done:
		if code != 0 {
			t.Fatalf("exit %d", code)
		}
	case <-time.After(10 * time.Second):
		t.Fatal("service did not stop")
	}
	<-drained
	log := logText.String()
	if !strings.Contains(log, "POST /api/auth/login 200") {
		t.Fatalf("requests not logged: %s", log)
	}
	if strings.Contains(log, token) || strings.Contains(log, password) {
		t.Fatalf("log holds a secret: %s", log)
	}
}

type testWriter struct{ t *testing.T }

func (w testWriter) Write(p []byte) (int, error) {
	w.t.Log(strings.TrimRight(string(p), "\n"))
	return len(p), nil
}

func testLogger(t *testing.T) *log.Logger { return log.New(testWriter{t}, "", 0) }

func TestMessagesCommandListsAndReplies(t *testing.T) {
	dir := t.TempDir()
	store, err := server.OpenStore(dir)
	if err != nil {
		t.Fatal(err)
	}
	u, err := store.CreateAccount(context.Background(), "alice", "", "x", "试用套餐", 0, 1)
	if err != nil {
		t.Fatal(err)
	}
	// a control sequence in a message must not reach the operator's terminal raw
	if _, err := store.AddMessage(context.Background(), u.ID, "节点连不上\x1b[2J", 1); err != nil {
		t.Fatal(err)
	}
	store.Close()

	cmd := func(args ...string) (int, string, string) {
		var out, errOut bytes.Buffer
		rc := messages(append([]string{"--data", dir}, args...), &out, &errOut)
		return rc, out.String(), errOut.String()
	}
	rc, out, _ := cmd()
	if rc != 0 || !strings.Contains(out, "#1") || !strings.Contains(out, "alice") ||
		!strings.Contains(out, `"节点连不上\x1b[2J"`) || strings.Contains(out, "\x1b") {
		t.Fatalf("list: %d %q", rc, out)
	}
	if rc, out, _ = cmd("--reply", "1", "请换一个节点", "再试"); rc != 0 || !strings.Contains(out, "已回复留言 1") {
		t.Fatalf("reply: %d %q", rc, out)
	}
	if rc, out, _ = cmd(); rc != 0 || !strings.Contains(out, "没有待回复的留言") {
		t.Fatalf("after reply: %d %q", rc, out)
	}
	if rc, out, _ = cmd("--all"); rc != 0 || !strings.Contains(out, `回复: "请换一个节点 再试"`) {
		t.Fatalf("all: %d %q", rc, out)
	}
	if rc, _, errOut := cmd("--reply", "7", "x"); rc != 1 || !strings.Contains(errOut, "7") {
		t.Fatalf("unknown id: %d %q", rc, errOut)
	}
	for _, bad := range [][]string{{"--reply", "1"}, {"stray"}, {"--reply", "1", "   "}} {
		if rc, _, _ := cmd(bad...); rc != 2 {
			t.Fatalf("%q: rc %d", bad, rc)
		}
	}
}
