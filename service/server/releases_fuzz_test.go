package server

import (
	"bufio"
	"bytes"
	"encoding/json"
	"io"
	"mime"
	"mime/multipart"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"strings"
	"testing"
	"time"
)

// releaseTree lays out a releases directory with files the service must
// never hand out beside the ones it announces.
type releaseTree struct {
	dir   string
	files map[string][]byte // path relative to dir -> content
}

func newReleaseTree(f *testing.F, files map[string][]byte) *releaseTree {
	f.Helper()
	rt := &releaseTree{dir: f.TempDir(), files: files}
	for rel, data := range files {
		p := filepath.Join(rt.dir, filepath.FromSlash(rel))
		if err := os.MkdirAll(filepath.Dir(p), 0o755); err != nil {
			f.Fatal(err)
		}
		if err := os.WriteFile(p, data, 0o644); err != nil {
			f.Fatal(err)
		}
	}
	return rt
}

func newReleaseService(f *testing.F, rt *releaseTree) *Server {
	f.Helper()
	store, err := OpenStore(f.TempDir())
	if err != nil {
		f.Fatal(err)
	}
	clock := &fakeClock{t: time.Date(2026, 3, 1, 12, 0, 0, 0, time.UTC)}
	api := New(store, nil, NewReleases(rt.dir, nil), Config{Now: clock.Now})
	f.Cleanup(func() {
		api.Close()
		store.Close()
	})
	return api
}

func serveGet(api *Server, target string) *httptest.ResponseRecorder {
	rec := httptest.NewRecorder()
	api.ServeHTTP(rec, httptest.NewRequest(http.MethodGet, target, nil))
	return rec
}

// checkAttachment fails unless the header reads back as the file's name.
func checkAttachment(t *testing.T, header http.Header, name string) {
	t.Helper()
	cd := header.Get("Content-Disposition")
	disposition, params, err := mime.ParseMediaType(cd)
	if err != nil || disposition != "attachment" || params["filename"] != name {
		t.Fatalf("Content-Disposition %q does not name %q (%v)", cd, name, err)
	}
}

// A download request, whatever its path and range, gets the announced file of
// the channel it names (whole or in part) or nothing of any file.
func FuzzDownloadPath(f *testing.F) {
	announced := map[string]string{"release": "澜途-Setup 1.0.7.exe", "test": "setup 1.0.8:rc=1@mirror.exe"}
	rt := newReleaseTree(f, map[string][]byte{
		"release/release.json":             []byte(`{"version":"1.0.7","file":"澜途-Setup 1.0.7.exe"}`),
		"release/澜途-Setup 1.0.7.exe":       []byte("MZ release installer bytes 0123456789"),
		"release/other.exe":                []byte("MZ an installer nobody announced"),
		"test/release.json":                []byte(`{"version":"1.0.8","file":"setup 1.0.8:rc=1@mirror.exe"}`),
		"test/setup 1.0.8:rc=1@mirror.exe": []byte("MZ test channel build abcdefghij"),
		"secret.txt":                       []byte("operator secret outside every channel"),
	})
	api := newReleaseService(f, rt)

	for _, s := range []struct{ path, rng string }{
		{"release/%E6%BE%9C%E9%80%94-Setup%201.0.7.exe", ""},
		{"test/setup%201.0.8:rc=1@mirror.exe", "bytes=3-9"},
		{"test/setup%201.0.8:rc=1@mirror.exe", "bytes=0-1,5-7"},
		{"release/other.exe", ""},
		{"release/release.json", ""},
		{"release/../secret.txt", ""},
		{"test/..%2Fsecret.txt", ""},
		{"release/%2E%2E/secret.txt", "bytes=-4"},
		{"beta/x.exe", ""},
		{"release", ""},
	} {
		f.Add(s.path, s.rng)
	}
	f.Fuzz(func(t *testing.T, path, rng string) {
		raw := "GET /api/app/download/" + path + " HTTP/1.1\r\nHost: svc\r\n"
		if rng != "" {
			raw += "Range: " + rng + "\r\n"
		}
		req, err := http.ReadRequest(bufio.NewReader(strings.NewReader(raw + "\r\n")))
		if err != nil {
			return // the HTTP server refuses such a request before any handler
		}
		req.RemoteAddr = "127.0.0.1:1"
		rec := httptest.NewRecorder()
		api.ServeHTTP(rec, req)
		body := rec.Body.Bytes()
		if rec.Code >= 500 {
			t.Fatalf("%q: %d %s", path, rec.Code, body)
		}
		if rec.Code != http.StatusOK && rec.Code != http.StatusPartialContent {
			for name, data := range rt.files {
				if len(data) > 8 && bytes.Contains(body, data[:8]) && !strings.HasSuffix(name, ManifestName) {
					t.Fatalf("%q refused with %d but the reply holds %s", path, rec.Code, name)
				}
			}
			return
		}
		// Served: it must be the announced file of the channel the path names.
		rest := strings.TrimPrefix(req.URL.Path, "/api/app/download/")
		channel, file, _ := strings.Cut(rest, "/")
		want, ok := announced[channel]
		if !ok || file != want {
			t.Fatalf("%q (%q) served with %d", path, req.URL.Path, rec.Code)
		}
		content := rt.files[channel+"/"+want]
		checkAttachment(t, rec.Header(), want)
		if rec.Code == http.StatusOK {
			if !bytes.Equal(body, content) {
				t.Fatalf("%q: served bytes differ from the installer", path)
			}
			return
		}
		for _, part := range rangeParts(t, rec) {
			if !bytes.Contains(content, part) {
				t.Fatalf("%q range %q: part %q is not from the installer", path, rng, part)
			}
		}
	})
}

// rangeParts splits a 206 reply into the byte ranges it carries.
func rangeParts(t *testing.T, rec *httptest.ResponseRecorder) [][]byte {
	t.Helper()
	mediaType, params, err := mime.ParseMediaType(rec.Header().Get("Content-Type"))
	if err != nil || mediaType != "multipart/byteranges" {
		return [][]byte{rec.Body.Bytes()}
	}
	var parts [][]byte
	mr := multipart.NewReader(bytes.NewReader(rec.Body.Bytes()), params["boundary"])
	for {
		p, err := mr.NextPart()
		if err == io.EOF {
			return parts
		}
		if err != nil {
			t.Fatalf("multipart reply: %v", err)
		}
		data, err := io.ReadAll(p)
		if err != nil {
			t.Fatalf("multipart part: %v", err)
		}
		parts = append(parts, data)
	}
}

// Whatever the operator's manifest says, the service announces at most a
// regular file directly inside the channel folder, with that file's digest,
// and the announced address downloads exactly its bytes.
func FuzzReleaseManifest(f *testing.F) {
	files := map[string][]byte{
		"test/setup.exe":       []byte("MZ the test build"),
		"test/a:b=c@d;e'f.exe": []byte("MZ a build with an awkward name"),
		"test/sub/inner.exe":   []byte("MZ inside a subfolder"),
		"release/setup.exe":    []byte("MZ the other channel's build"),
		"outside.exe":          []byte("MZ beside the channel folders"),
	}
	rt := newReleaseTree(f, files)
	api := newReleaseService(f, rt)
	chDir := filepath.Join(rt.dir, "test")
	manifestPath := filepath.Join(chDir, ManifestName)

	for _, s := range []string{
		`{"version":"1.0.8","notes":"修复若干问题","file":"setup.exe"}`,
		`{"version":" 1.0.9 ","file":"a:b=c@d;e'f.exe"}`,
		`{"version":"","file":"setup.exe"}`,
		`{"version":"1","file":"../outside.exe"}`,
		`{"version":"1","file":"..\\release\\setup.exe"}`,
		`{"version":"1","file":"sub/inner.exe"}`,
		`{"version":"1","file":"sub"}`,
		`{"version":"1","file":"release.json"}`,
		`{"version":"1","file":"/etc/hostname"}`,
		`{"version":1,"file":["setup.exe"]}`,
		`[]`,
	} {
		f.Add([]byte(s))
	}
	f.Fuzz(func(t *testing.T, manifest []byte) {
		if err := os.WriteFile(manifestPath, manifest, 0o644); err != nil {
			t.Fatal(err)
		}
		v := serveGet(api, "/api/app/version?channel=test")
		var ann struct {
			Success bool   `json:"success"`
			Version string `json:"version"`
			URL     string `json:"url"`
			SHA256  string `json:"sha256"`
		}
		if v.Code != http.StatusOK || json.Unmarshal(v.Body.Bytes(), &ann) != nil || !ann.Success {
			t.Fatalf("version: %d %s", v.Code, v.Body.Bytes())
		}
		if ann.Version == "" {
			// Nothing announced: nothing in the tree can be downloaded.
			for name := range files {
				if d := serveGet(api, downloadPath(Release{Channel: "test", File: filepath.Base(name)})); d.Code == http.StatusOK {
					t.Fatalf("unannounced %s served", name)
				}
			}
			return
		}
		var m struct{ File string }
		json.Unmarshal(manifest, &m)
		path := filepath.Join(chDir, m.File)
		if filepath.Dir(path) != chDir || m.File == ManifestName {
			t.Fatalf("announced %q, outside the channel folder or the manifest itself", m.File)
		}
		content, err := os.ReadFile(path)
		if err != nil {
			t.Fatalf("announced %q, which cannot be read: %v", m.File, err)
		}
		if ann.SHA256 != sha(content) {
			t.Fatalf("announced digest %s is not that of %q", ann.SHA256, m.File)
		}
		d := serveGet(api, ann.URL)
		if d.Code != http.StatusOK || !bytes.Equal(d.Body.Bytes(), content) {
			t.Fatalf("download %q: %d, %d bytes", ann.URL, d.Code, d.Body.Len())
		}
		checkAttachment(t, d.Header(), m.File)
	})
}
