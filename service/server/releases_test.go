package server

import (
	"crypto/ed25519"
	"crypto/rand"
	"crypto/sha256"
	"encoding/base64"
	"encoding/hex"
	"encoding/json"
	"io"
	"mime"
	"net/http"
	"os"
	"path/filepath"
	"reflect"
	"strconv"
	"testing"
	"time"
)

func writeFile(t *testing.T, path string, data []byte) {
	t.Helper()
	if err := os.MkdirAll(filepath.Dir(path), 0o755); err != nil {
		t.Fatal(err)
	}
	if err := os.WriteFile(path, data, 0o644); err != nil {
		t.Fatal(err)
	}
}

func sha(data []byte) string {
	s := sha256.Sum256(data)
	return hex.EncodeToString(s[:])
}

func TestReleaseAnnouncementAndDownload(t *testing.T) {
	dir := t.TempDir()
	installer := []byte("MZ fake installer \x00\x01\x02 bytes")
	writeFile(t, filepath.Join(dir, "test", "澜途-Setup 1.0.7.exe"), installer)
	writeFile(t, filepath.Join(dir, "test", ManifestName),
		[]byte(`{"version":" 1.0.7 ","notes":"  修复若干问题\n","file":"澜途-Setup 1.0.7.exe"}`))
	writeFile(t, filepath.Join(dir, "test", "other.exe"), []byte("not announced"))
	h := newHarness(t, harnessOpts{releases: NewReleases(dir, nil)})

	r := h.do(http.MethodGet, "/api/app/version?channel=test", "", nil)
	if r.status != http.StatusOK || r.str("version") != "1.0.7" || r.str("notes") != "修复若干问题" {
		t.Fatalf("announcement: %d %s", r.status, r.raw)
	}
	if r.str("sha256") != sha(installer) || r.obj["size"] != float64(len(installer)) {
		t.Fatalf("digest or size: %s", r.raw)
	}
	url := r.str("url")
	if len(url) == 0 || url[0] != '/' {
		t.Fatalf("url must be relative to the service: %q", url)
	}

	resp, err := h.http.Client().Get(h.http.URL + url)
	if err != nil {
		t.Fatal(err)
	}
	body, _ := io.ReadAll(resp.Body)
	resp.Body.Close()
	if resp.StatusCode != http.StatusOK || sha(body) != r.str("sha256") {
		t.Fatalf("download: %d, %d bytes", resp.StatusCode, len(body))
	}
	if resp.Header.Get("Content-Length") != strconv.Itoa(len(installer)) {
		t.Fatalf("Content-Length %q", resp.Header.Get("Content-Length"))
	}

	// The release channel has no directory: no update, not an error.
	for _, q := range []string{"?channel=release", ""} {
		n := h.do(http.MethodGet, "/api/app/version"+q, "", nil)
		if n.status != http.StatusOK || n.str("version") != "" || n.str("url") != "" {
			t.Fatalf("no release %q: %d %s", q, n.status, n.raw)
		}
	}
	// Only the announced file is served.
	for _, p := range []string{
		"/api/app/download/test/other.exe",
		"/api/app/download/test/" + ManifestName,
		"/api/app/download/release/other.exe",
		"/api/app/download/test/..%2Ftest%2Fother.exe",
		"/api/app/download/test",
	} {
		expectFailure(t, h.do(http.MethodGet, p, "", nil), http.StatusNotFound)
	}

	// A replaced installer is announced with its own digest.
	newer := []byte("a different build")
	writeFile(t, filepath.Join(dir, "test", "澜途-Setup 1.0.7.exe"), newer)
	later := time.Now().Add(time.Minute)
	os.Chtimes(filepath.Join(dir, "test", "澜途-Setup 1.0.7.exe"), later, later)
	if r := h.do(http.MethodGet, "/api/app/version?channel=test", "", nil); r.str("sha256") != sha(newer) {
		t.Fatalf("stale digest after the file changed: %s", r.raw)
	}
}

func TestBrokenReleasesMeanNoUpdate(t *testing.T) {
	cases := map[string]string{
		"malformed manifest": `{"version":`,
		"no version":         `{"file":"setup.exe"}`,
		"file elsewhere":     `{"version":"1.0.7","file":"../setup.exe"}`,
		"missing file":       `{"version":"1.0.7","file":"absent.exe"}`,
		"manifest as file":   `{"version":"1.0.7","file":"release.json"}`,
	}
	for name, manifest := range cases {
		t.Run(name, func(t *testing.T) {
			dir := t.TempDir()
			writeFile(t, filepath.Join(dir, "release", ManifestName), []byte(manifest))
			writeFile(t, filepath.Join(dir, "release", "setup.exe"), []byte("x"))
			writeFile(t, filepath.Join(dir, "setup.exe"), []byte("outside"))
			h := newHarness(t, harnessOpts{releases: NewReleases(dir, nil)})
			r := h.do(http.MethodGet, "/api/app/version?channel=release", "", nil)
			if r.status != http.StatusOK || r.str("version") != "" {
				t.Fatalf("%d %s", r.status, r.raw)
			}
		})
	}
}

func TestReleaseMetadataIsSigned(t *testing.T) {
	dir := t.TempDir()
	installer := []byte("signed installer")
	writeFile(t, filepath.Join(dir, "release", "setup-2.0.0.exe"), installer)
	writeFile(t, filepath.Join(dir, "release", ManifestName), []byte(`{"version":"2.0.0","file":"setup-2.0.0.exe"}`))
	_, key, _ := ed25519.GenerateKey(rand.Reader)
	h := newHarness(t, harnessOpts{releases: NewReleases(dir, nil), cfg: func(c *Config) { c.ReleaseKey = key }})

	r := h.do(http.MethodGet, "/api/app/version?channel=release", "", nil)
	sig, err := base64.StdEncoding.DecodeString(r.str("signature"))
	if err != nil || !ed25519.Verify(key.Public().(ed25519.PublicKey), []byte(r.str("release")), sig) {
		t.Fatalf("signature does not verify: %s", r.raw)
	}
	var m map[string]any
	if err := json.Unmarshal([]byte(r.str("release")), &m); err != nil {
		t.Fatal(err)
	}
	want := map[string]any{"version": "2.0.0", "channel": "release", "file": "setup-2.0.0.exe",
		"size": float64(len(installer)), "sha256": sha(installer),
		"expires": float64(h.clock.Now().Add(7 * 24 * time.Hour).Unix())}
	if !reflect.DeepEqual(m, want) {
		t.Fatalf("signed metadata %v, want %v", m, want)
	}

	// Without a key the announcement carries no signature, so clients refuse it.
	u := newHarness(t, harnessOpts{releases: NewReleases(dir, nil)})
	r = u.do(http.MethodGet, "/api/app/version?channel=release", "", nil)
	if _, has := r.obj["signature"]; has || r.str("version") != "2.0.0" {
		t.Fatalf("unsigned announcement: %s", r.raw)
	}
}

// The download names the announced file in a header a standard parser reads
// back to the same name, whatever characters the operator's file name holds.
func TestDownloadHeaderNamesTheFile(t *testing.T) {
	names := []string{
		"澜途-Setup 1.0.7.exe",
		"lantu:1.0.7=final@mirror.exe",
		`a;b,c"d'e(f)%20g*.exe`,
		"tab\there [x64] <new>?.exe",
		"plain-name_1.0.7~rc.exe",
	}
	for i, name := range names {
		// Indexed: the harness's database path is made from the test name.
		t.Run(strconv.Itoa(i), func(t *testing.T) {
			dir := t.TempDir()
			writeFile(t, filepath.Join(dir, "release", name), []byte("installer"))
			manifest, _ := json.Marshal(map[string]string{"version": "1.0.7", "file": name})
			writeFile(t, filepath.Join(dir, "release", ManifestName), manifest)
			h := newHarness(t, harnessOpts{releases: NewReleases(dir, nil)})

			v := h.do(http.MethodGet, "/api/app/version", "", nil)
			r := h.do(http.MethodGet, v.str("url"), "", nil)
			if r.status != http.StatusOK || string(r.raw) != "installer" {
				t.Fatalf("download %q: %d %s", v.str("url"), r.status, r.raw)
			}
			header := r.header.Get("Content-Disposition")
			disposition, params, err := mime.ParseMediaType(header)
			if err != nil {
				t.Fatalf("%q does not parse: %v", header, err)
			}
			if disposition != "attachment" || params["filename"] != name {
				t.Fatalf("%q reads as %q %q", header, disposition, params["filename"])
			}
		})
	}
}
