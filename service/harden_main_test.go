package main

import (
	"bufio"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/pem"
	"fmt"
	"io"
	"math/big"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"

	"lantu/service/server"
)

func startTest(t *testing.T, args []string, tune func(*options)) *service {
	t.Helper()
	o, err := parseOptions(append([]string{"--listen", "127.0.0.1:0", "--data", t.TempDir()}, args...), io.Discard)
	if err != nil {
		t.Fatal(err)
	}
	if tune != nil {
		tune(&o)
	}
	svc, err := start(o, testLogger(t))
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(svc.stop)
	return svc
}

// A body trickled in is cut off by the read timeout, not held for as long
// as the sender likes.
func TestSlowBodyIsCutOff(t *testing.T) {
	svc := startTest(t, nil, func(o *options) { o.timeouts.read = time.Second })
	conn, err := net.Dial("tcp", svc.addr())
	if err != nil {
		t.Fatal(err)
	}
	defer conn.Close()
	fmt.Fprintf(conn, "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{")
	start := time.Now()
	cut := make(chan time.Duration, 1)
	go func() {
		conn.SetReadDeadline(time.Now().Add(10 * time.Second))
		io.Copy(io.Discard, conn) // the answer, if any, then the close
		cut <- time.Since(start)
	}()
	tick := time.NewTicker(200 * time.Millisecond)
	defer tick.Stop()
	for i := 0; i < 50; i++ { // at most 10 s of trickle
		select {
		case d := <-cut:
			if d > 4*time.Second {
				t.Fatalf("slow body held for %v", d)
			}
			return
		case <-tick.C:
			conn.Write([]byte(" "))
		}
	}
	t.Fatal("slow body held for 10 s")
}

func TestOversizedHeaderIsRefused(t *testing.T) {
	svc := startTest(t, nil, nil)
	for _, c := range []struct {
		size int
		want int
	}{{900 << 10, http.StatusRequestHeaderFieldsTooLarge}, {70 << 10, http.StatusRequestHeaderFieldsTooLarge}, {32 << 10, http.StatusOK}} {
		req, _ := http.NewRequest(http.MethodGet, "http://"+svc.addr()+"/api/app/version", nil)
		req.Header.Set("X-Padding", strings.Repeat("a", c.size))
		resp, err := http.DefaultClient.Do(req)
		if err != nil {
			t.Fatalf("%d byte header: %v", c.size, err)
		}
		resp.Body.Close()
		if resp.StatusCode != c.want {
			t.Fatalf("%d byte header: status %d, want %d", c.size, resp.StatusCode, c.want)
		}
	}
}

// selfSigned writes a certificate for 127.0.0.1 and its key.
func selfSigned(t *testing.T, dir string) (certFile, keyFile string, pool *x509.CertPool) {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		t.Fatal(err)
	}
	tmpl := &x509.Certificate{SerialNumber: big.NewInt(1), Subject: pkix.Name{CommonName: "127.0.0.1"},
		IPAddresses: []net.IP{net.ParseIP("127.0.0.1")}, NotBefore: time.Now().Add(-time.Hour),
		NotAfter: time.Now().Add(time.Hour), KeyUsage: x509.KeyUsageDigitalSignature,
		ExtKeyUsage: []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth}}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, tmpl, &key.PublicKey, key)
	if err != nil {
		t.Fatal(err)
	}
	kder, _ := x509.MarshalPKCS8PrivateKey(key)
	certFile, keyFile = filepath.Join(dir, "cert.pem"), filepath.Join(dir, "key.pem")
	os.WriteFile(certFile, pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der}), 0o644)
	os.WriteFile(keyFile, pem.EncodeToMemory(&pem.Block{Type: "PRIVATE KEY", Bytes: kder}), 0o600)
	cert, _ := x509.ParseCertificate(der)
	pool = x509.NewCertPool()
	pool.AddCert(cert)
	return certFile, keyFile, pool
}

func TestTLS(t *testing.T) {
	dir := t.TempDir()
	cert, key, pool := selfSigned(t, dir)
	svc := startTest(t, []string{"--tls-cert", cert, "--tls-key", key}, nil)
	if !strings.HasPrefix(svc.url(), "https://") {
		t.Fatalf("url %s", svc.url())
	}
	client := &http.Client{Transport: &http.Transport{TLSClientConfig: &tls.Config{RootCAs: pool}}}
	resp, err := client.Post(svc.url()+"/api/auth/guest", "application/json",
		strings.NewReader(`{"device_id":"0123456789abcdef0123456789abcdef"}`))
	if err != nil {
		t.Fatal(err)
	}
	resp.Body.Close()
	if resp.StatusCode != http.StatusOK {
		t.Fatalf("guest over https: %d", resp.StatusCode)
	}
	// Plain http on the TLS port gets no service.
	conn, err := net.Dial("tcp", svc.addr())
	if err != nil {
		t.Fatal(err)
	}
	defer conn.Close()
	fmt.Fprintf(conn, "GET /api/app/version HTTP/1.1\r\nHost: x\r\n\r\n")
	conn.SetReadDeadline(time.Now().Add(5 * time.Second))
	line, _ := bufio.NewReader(conn).ReadString('\n')
	if strings.Contains(line, "200") {
		t.Fatalf("plain http answered on the TLS port: %q", line)
	}

	for _, c := range []struct {
		name string
		args []string
		want string
	}{
		{"cert without key", []string{"--tls-cert", cert}, "--tls-key"},
		{"key is not a key", []string{"--tls-cert", cert, "--tls-key", cert}, "TLS"},
	} {
		var stderr strings.Builder
		if code := run(append([]string{"--listen", "127.0.0.1:0", "--data", t.TempDir()}, c.args...), &stderr, nil); code == 0 ||
			!strings.Contains(stderr.String(), c.want) {
			t.Errorf("%s: exit %d: %s", c.name, code, stderr.String())
		}
	}
}

func TestKeygenAndReleaseKey(t *testing.T) {
	dir := t.TempDir()
	path := filepath.Join(dir, "release.key")
	var stderr strings.Builder
	if code := run([]string{"keygen", path}, &stderr, nil); code != 0 {
		t.Fatalf("keygen: %d %s", code, stderr.String())
	}
	for _, f := range []string{path, path + ".pub"} {
		fi, err := os.Stat(f)
		if err != nil || fi.Mode().Perm() != 0o600 {
			t.Fatalf("%s: %v %v", f, fi.Mode(), err)
		}
	}
	key, err := server.LoadReleaseKey(path)
	if err != nil {
		t.Fatal(err)
	}
	pub, _ := os.ReadFile(path + ".pub")
	if strings.TrimSpace(string(pub)) != server.PublicKeyText(key) || !strings.Contains(stderr.String(), server.PublicKeyText(key)) {
		t.Fatalf("public key file %q does not match", pub)
	}
	// Never over an existing key.
	if code := run([]string{"keygen", path}, io.Discard, nil); code == 0 {
		t.Fatal("keygen overwrote a key")
	}
	if again, _ := server.LoadReleaseKey(path); !again.Equal(key) {
		t.Fatal("key changed")
	}
	startTest(t, []string{"--release-key", path}, nil)
	// A key others may read is refused, as is a file that is no key.
	os.Chmod(path, 0o644)
	bad := filepath.Join(dir, "bad.key")
	os.WriteFile(bad, []byte("not a key"), 0o600)
	for _, f := range []string{path, bad, filepath.Join(dir, "missing")} {
		var stderr strings.Builder
		if code := run([]string{"--listen", "127.0.0.1:0", "--data", t.TempDir(), "--release-key", f}, &stderr, nil); code != 1 ||
			!strings.Contains(stderr.String(), "私钥") {
			t.Errorf("%s: exit %d: %s", f, code, stderr.String())
		}
	}
}
