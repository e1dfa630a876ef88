package server

import (
	"crypto/sha256"
	"encoding/hex"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"io/fs"
	"log"
	"os"
	"path/filepath"
	"strings"
	"sync"
	"time"
)

// ManifestName is the small file in each channel directory that names the
// installer and its version.
const ManifestName = "release.json"

// Channels the client can ask for; the directory names are these words, so
// no query text ever becomes part of a path.
var Channels = []string{"release", "test"}

func knownChannel(c string) bool {
	for _, k := range Channels {
		if c == k {
			return true
		}
	}
	return false
}

// Release is one announced installer.
type Release struct {
	Channel string
	Version string
	Notes   string
	File    string // base name inside the channel directory
	Path    string
	Size    int64
	SHA256  string
}

type manifest struct {
	Version string `json:"version"`
	Notes   string `json:"notes"`
	File    string `json:"file"`
}

// Releases reads DIR/<channel>/release.json and the installer it names. The
// digest is computed here from the file itself and cached until the file
// changes.
type Releases struct {
	dir string
	log *log.Logger

	mu    sync.Mutex
	cache map[string]digestEntry
}

type digestEntry struct {
	size    int64
	modTime time.Time
	sum     string
}

func NewReleases(dir string, logger *log.Logger) *Releases {
	return &Releases{dir: dir, log: logger, cache: map[string]digestEntry{}}
}

// Current returns the channel's release, or ok=false when there is none
// (no directory, no manifest, or one that does not hold up).
func (rs *Releases) Current(channel string) (Release, bool) {
	if rs == nil || rs.dir == "" || !knownChannel(channel) {
		return Release{}, false
	}
	rel, err := rs.load(channel)
	if err != nil {
		if !errors.Is(err, fs.ErrNotExist) && rs.log != nil {
			rs.log.Printf("发布渠道 %s 不可用: %v", channel, err)
		}
		return Release{}, false
	}
	return rel, true
}

func (rs *Releases) load(channel string) (Release, error) {
	chDir := filepath.Join(rs.dir, channel)
	data, err := os.ReadFile(filepath.Join(chDir, ManifestName))
	if err != nil {
		return Release{}, err
	}
	var m manifest
	if err := json.Unmarshal(data, &m); err != nil {
		return Release{}, fmt.Errorf("%s 格式错误: %w", ManifestName, err)
	}
	m.Version = strings.TrimSpace(m.Version)
	if m.Version == "" {
		return Release{}, fmt.Errorf("%s 缺少 version", ManifestName)
	}
	// The manifest is the operator's, but it still names only a file beside
	// itself: no separators, no parent.
	if m.File == "" || m.File != filepath.Base(m.File) || m.File == "." || m.File == ".." ||
		strings.ContainsAny(m.File, `/\`) || m.File == ManifestName {
		return Release{}, fmt.Errorf("%s 中的 file 无效: %q", ManifestName, m.File)
	}
	path := filepath.Join(chDir, m.File)
	fi, err := os.Stat(path)
	if err != nil {
		return Release{}, fmt.Errorf("安装包不存在: %w", err)
	}
	if !fi.Mode().IsRegular() {
		return Release{}, fmt.Errorf("安装包不是普通文件: %s", m.File)
	}
	sum, err := rs.digest(path, fi)
	if err != nil {
		return Release{}, err
	}
	return Release{Channel: channel, Version: m.Version, Notes: strings.TrimSpace(m.Notes),
		File: m.File, Path: path, Size: fi.Size(), SHA256: sum}, nil
}

func (rs *Releases) digest(path string, fi os.FileInfo) (string, error) {
	rs.mu.Lock()
	e, ok := rs.cache[path]
	rs.mu.Unlock()
	if ok && e.size == fi.Size() && e.modTime.Equal(fi.ModTime()) {
		return e.sum, nil
	}
	f, err := os.Open(path)
	if err != nil {
		return "", err
	}
	defer f.Close()
	h := sha256.New()
	if _, err := io.Copy(h, f); err != nil {
		return "", err
	}
	sum := hex.EncodeToString(h.Sum(nil))
	rs.mu.Lock()
	rs.cache[path] = digestEntry{size: fi.Size(), modTime: fi.ModTime(), sum: sum}
	rs.mu.Unlock()
	return sum, nil
}
