// Command bench_service puts a real lantu-service under load on loopback:
// requests per second and p50/p99 of sign-in, validation and subscription at
// several client counts, validation while sign-ins hammer the service, and a
// burst of 1,000 concurrent sign-ins, each with the service's peak resident
// memory. Every phase is bounded in time; the service is started and stopped
// here, with its own data directory.
package main

import (
	"bufio"
	"bytes"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"os/exec"
	"path/filepath"
	"regexp"
	"slices"
	"strconv"
	"strings"
	"sync"
	"time"
)

var (
	serviceBin = flag.String("service", "", "lantu-service binary (default: build/bin/lantu-service beside this program's build tree)")
	duration   = flag.Duration("duration", 5*time.Second, "length of each timed phase")
	levels     = flag.String("clients", "50,200", "concurrent client counts")
	burst      = flag.Int("burst", 1000, "concurrent sign-ins in the memory burst")
)

const password = "bench-pass-1"

func main() {
	flag.Parse()
	bin := *serviceBin
	if bin == "" {
		exe, _ := os.Executable()
		bin = filepath.Join(filepath.Dir(exe), "..", "..", "bin", "lantu-service")
	}
	var counts []int
	for _, f := range strings.Split(*levels, ",") {
		n, err := strconv.Atoi(strings.TrimSpace(f))
		if err != nil || n <= 0 || n > 2000 {
			fatal("bad -clients %q", *levels)
		}
		counts = append(counts, n)
	}
	svc := startService(bin)
	defer svc.stop()

	maxClients := slices.Max(append(counts, 50))
	b := &bench{base: svc.base, pid: svc.cmd.Process.Pid}
	// Each simulated client speaks from an address of its own in 127/8, as
	// real clients would: the service's per-address limits then meet one
	// client each, not the whole benchmark.
	for w := 0; w < max(*burst, maxClients+200); w++ {
		local := &net.TCPAddr{IP: net.IPv4(127, 1, byte(w/250), byte(1+w%250))}
		dialer := &net.Dialer{LocalAddr: local, Timeout: 10 * time.Second}
		b.clients = append(b.clients, &http.Client{Timeout: 30 * time.Second, Transport: &http.Transport{
			DialContext: dialer.DialContext, MaxIdleConnsPerHost: 4, IdleConnTimeout: time.Minute}})
	}

	fmt.Printf("lantu-service %s, pid %d; %s per phase\n", svc.base, b.pid, *duration)
	start := time.Now()
	accounts := max(maxClients, 250)
	b.register(accounts)
	fmt.Printf("registered %d accounts in %s\n\n", accounts, time.Since(start).Round(time.Millisecond))

	fmt.Printf("%-28s %7s %9s %8s %9s %9s %10s  %s\n", "phase", "clients", "requests", "req/s", "p50", "p99", "peak RSS", "statuses")
	for _, c := range counts {
		b.run("sign-in", c, func(w int) (int, time.Duration) { return b.login(w % accounts) })
		tokens := b.tokens(c, accounts)
		b.run("validate", c, func(w int) (int, time.Duration) { return b.postAs(w, "/api/auth/validate", tokens[w]) })
		b.run("subscribe", c, func(w int) (int, time.Duration) { return b.postAs(w, "/api/subscribe", tokens[w]) })
	}
	// Validation must not queue behind password hashing or the writer. The
	// 200 signing in use accounts apart from the 50 validating ones, which
	// a sign-in of theirs would end.
	tokens := b.tokens(50, accounts)
	stop := make(chan struct{})
	var hammer sync.WaitGroup
	for w := 0; w < 200; w++ {
		hammer.Add(1)
		go func() {
			defer hammer.Done()
			for {
				select {
				case <-stop:
					return
				default:
					b.login(w % (accounts - 50))
				}
			}
		}()
	}
	b.run("validate, 200 signing in", 50, func(w int) (int, time.Duration) {
		return b.postAs(accounts+w, "/api/auth/validate", tokens[w])
	})
	close(stop)
	hammer.Wait()

	b.once(fmt.Sprintf("burst of %d sign-ins", *burst), *burst, func(w int) (int, time.Duration) { return b.loginAs(w, w%accounts) })
}

type bench struct {
	base    string
	clients []*http.Client // one per simulated client
	pid     int
}

func (b *bench) post(path, token string, body ...any) (int, time.Duration) {
	return b.postAs(0, path, token, body...)
}

func (b *bench) postAs(w int, path, token string, body ...any) (int, time.Duration) {
	var payload []byte = []byte(`{"device_id":"0123456789abcdef0123456789abcdef"}`)
	if len(body) > 0 {
		payload, _ = json.Marshal(body[0])
	}
	req, _ := http.NewRequest(http.MethodPost, b.base+path, bytes.NewReader(payload))
	req.Header.Set("Content-Type", "application/json")
	if token != "" {
		req.Header.Set("Authorization", "Bearer "+token)
	}
	t := time.Now()
	resp, err := b.clients[w%len(b.clients)].Do(req)
	if err != nil {
		return 0, time.Since(t)
	}
	io.Copy(io.Discard, resp.Body)
	resp.Body.Close()
	return resp.StatusCode, time.Since(t)
}

func account(i int) string { return fmt.Sprintf("bench%04d", i) }

// login signs account i in, from client i's address.
func (b *bench) login(i int) (int, time.Duration) { return b.loginAs(i, i) }

func (b *bench) loginAs(w, i int) (int, time.Duration) {
	return b.postAs(w, "/api/auth/login", "", map[string]string{"account": account(i), "password": password,
		"device_id": fmt.Sprintf("%032x", i)})
}

func (b *bench) register(n int) {
	var wg sync.WaitGroup
	sem := make(chan struct{}, 8)
	for i := 0; i < n; i++ {
		wg.Add(1)
		sem <- struct{}{}
		go func() {
			defer func() { <-sem; wg.Done() }()
			for try := 0; try < 20; try++ {
				code, _ := b.post("/api/auth/register", "", map[string]string{"account": account(i), "password": password})
				if code == http.StatusOK || code == http.StatusConflict {
					return
				}
				time.Sleep(100 * time.Millisecond)
			}
			fatal("could not register %s", account(i))
		}()
	}
	wg.Wait()
}

// tokens signs in the last n accounts (apart from those the hammer uses) and
// returns their tokens.
func (b *bench) tokens(n, accounts int) []string {
	out := make([]string, n)
	for w := 0; w < n; w++ {
		i := accounts - 1 - w
		var tok string
		for try := 0; try < 50 && tok == ""; try++ {
			req, _ := http.NewRequest(http.MethodPost, b.base+"/api/auth/login", strings.NewReader(
				fmt.Sprintf(`{"account":%q,"password":%q}`, account(i), password)))
			req.Header.Set("Content-Type", "application/json")
			resp, err := b.clients[i%len(b.clients)].Do(req)
			if err == nil {
				var r struct{ Token string }
				json.NewDecoder(resp.Body).Decode(&r)
				resp.Body.Close()
				tok = r.Token
			}
			if tok == "" {
				time.Sleep(100 * time.Millisecond)
			}
		}
		if tok == "" {
			fatal("no token for %s", account(i))
		}
		out[w] = tok
	}
	return out
}

type result struct {
	lat      []time.Duration
	statuses map[int]int
}

// run keeps c workers busy for the phase's duration.
func (b *bench) run(name string, c int, f func(w int) (int, time.Duration)) {
	b.measure(name, c, func(w int, rec func(int, time.Duration)) {
		end := time.Now().Add(*duration)
		for time.Now().Before(end) {
			rec(f(w))
		}
	})
}

// once lets c workers send one request each, all at the same moment.
func (b *bench) once(name string, c int, f func(w int) (int, time.Duration)) {
	gate := make(chan struct{})
	go func() { time.Sleep(200 * time.Millisecond); close(gate) }()
	b.measure(name, c, func(w int, rec func(int, time.Duration)) {
		<-gate
		rec(f(w))
	})
}

func (b *bench) measure(name string, c int, work func(w int, rec func(int, time.Duration))) {
	resetPeak(b.pid)
	peak := make(chan int64, 1)
	done := make(chan struct{})
	go func() {
		var m int64
		t := time.NewTicker(20 * time.Millisecond)
		defer t.Stop()
		for {
			m = max(m, rss(b.pid))
			select {
			case <-done:
				peak <- max(m, hwm(b.pid))
				return
			case <-t.C:
			}
		}
	}()
	var mu sync.Mutex
	res := result{statuses: map[int]int{}}
	var wg sync.WaitGroup
	start := time.Now()
	for w := 0; w < c; w++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			var local []time.Duration
			localStatus := map[int]int{}
			work(w, func(code int, d time.Duration) {
				local = append(local, d)
				localStatus[code]++
			})
			mu.Lock()
			res.lat = append(res.lat, local...)
			for k, v := range localStatus {
				res.statuses[k] += v
			}
			mu.Unlock()
		}()
	}
	wg.Wait()
	elapsed := time.Since(start)
	close(done)
	p := <-peak
	slices.Sort(res.lat)
	q := func(f float64) time.Duration {
		if len(res.lat) == 0 {
			return 0
		}
		return res.lat[min(len(res.lat)-1, int(f*float64(len(res.lat))))]
	}
	var st []string
	for _, k := range slices.Sorted(mapKeys(res.statuses)) {
		st = append(st, fmt.Sprintf("%d×%d", k, res.statuses[k]))
	}
	fmt.Printf("%-28s %7d %9d %8.0f %9s %9s %7.0f MB  %s\n", name, c, len(res.lat),
		float64(len(res.lat))/elapsed.Seconds(), q(0.5).Round(100*time.Microsecond), q(0.99).Round(100*time.Microsecond),
		float64(p)/(1<<20), strings.Join(st, " "))
}

func mapKeys(m map[int]int) func(func(int) bool) {
	return func(yield func(int) bool) {
		for k := range m {
			if !yield(k) {
				return
			}
		}
	}
}

// rss and hwm read the resident set and its peak from /proc, in bytes.
func rss(pid int) int64 { return procStatus(pid, "VmRSS:") }
func hwm(pid int) int64 { return procStatus(pid, "VmHWM:") }

func procStatus(pid int, key string) int64 {
	data, err := os.ReadFile(fmt.Sprintf("/proc/%d/status", pid))
	if err != nil {
		return 0
	}
	for _, line := range strings.Split(string(data), "\n") {
		if strings.HasPrefix(line, key) {
			f := strings.Fields(line)
			if len(f) >= 2 {
				kb, _ := strconv.ParseInt(f[1], 10, 64)
				return kb << 10
			}
		}
	}
	return 0
}

// resetPeak starts VmHWM again from the current resident set.
func resetPeak(pid int) { os.WriteFile(fmt.Sprintf("/proc/%d/clear_refs", pid), []byte("5"), 0) }

type service struct {
	cmd  *exec.Cmd
	dir  string
	base string
}

func startService(bin string) *service {
	dir, err := os.MkdirTemp("", "bench-service-")
	if err != nil {
		fatal("%v", err)
	}
	// A node list of a realistic size, so subscription replies carry something.
	var nodes []map[string]any
	for i := 0; i < 50; i++ {
		nodes = append(nodes, map[string]any{"id": fmt.Sprintf("n%02d", i), "name": fmt.Sprintf("香港 %02d", i),
			"protocol": "vless", "host": "127.0.0.1", "port": 10000 + i, "uuid": "00000000-0000-4000-8000-000000000000"})
	}
	data, _ := json.Marshal(nodes)
	os.WriteFile(filepath.Join(dir, "nodes.json"), data, 0o600)
	cmd := exec.Command(bin, "--listen", "127.0.0.1:0", "--data", filepath.Join(dir, "data"),
		"--nodes", filepath.Join(dir, "nodes.json"))
	stderr, _ := cmd.StderrPipe()
	if err := cmd.Start(); err != nil {
		os.RemoveAll(dir)
		fatal("cannot start %s: %v", bin, err)
	}
	s := &service{cmd: cmd, dir: dir}
	running = s
	found := make(chan string, 1)
	go func() {
		re := regexp.MustCompile(`已启动: (http://127\.0\.0\.1:\d+)`)
		sc := bufio.NewScanner(stderr)
		for sc.Scan() {
			if m := re.FindStringSubmatch(sc.Text()); m != nil {
				select {
				case found <- m[1]:
				default:
				}
			}
		}
	}()
	select {
	case s.base = <-found:
	case <-time.After(30 * time.Second):
		fatal("lantu-service did not start")
	}
	return s
}

func (s *service) stop() {
	s.cmd.Process.Signal(os.Interrupt)
	done := make(chan struct{})
	go func() { s.cmd.Wait(); close(done) }()
	select {
	case <-done:
	case <-time.After(10 * time.Second):
		s.cmd.Process.Kill()
		<-done
	}
	os.RemoveAll(s.dir)
}

// running is stopped by fatal, so no service outlives the benchmark.
var running *service

func fatal(format string, args ...any) {
	if running != nil {
		running.stop()
	}
	fmt.Fprintf(os.Stderr, "bench_service: "+format+"\n", args...)
	os.Exit(1)
}
