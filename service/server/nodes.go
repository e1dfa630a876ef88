package server

import (
	"bytes"
	"encoding/json"
	"errors"
	"fmt"
	"io/fs"
	"log"
	"os"
	"sync"
	"time"
)

// LoadNodesFile reads the operator's node file: a JSON array of node
// objects. An absent file means no nodes; anything but an array of objects
// is an error.
func LoadNodesFile(path string) ([]json.RawMessage, error) {
	data, err := os.ReadFile(path)
	if errors.Is(err, fs.ErrNotExist) {
		return nil, nil
	}
	if err != nil {
		return nil, fmt.Errorf("节点文件无法读取: %w", err)
	}
	return parseNodes(data)
}

func parseNodes(data []byte) ([]json.RawMessage, error) {
	var nodes []json.RawMessage
	if err := json.Unmarshal(data, &nodes); err != nil {
		return nil, fmt.Errorf("节点文件格式错误（需要 JSON 数组）: %w", err)
	}
	if nodes == nil {
		return nil, errors.New("节点文件格式错误（需要 JSON 数组）")
	}
	for i, n := range nodes {
		if t := bytes.TrimSpace(n); len(t) == 0 || t[0] != '{' {
			return nil, fmt.Errorf("节点文件格式错误：第 %d 项不是对象", i+1)
		}
	}
	return nodes, nil
}

// NodeSource serves the file's nodes followed by fixed extra ones (the demo
// servers). The file is read again when it changes, so the operator can edit
// it while the service runs; an edit that does not parse keeps the last
// good list.
type NodeSource struct {
	path  string
	extra []json.RawMessage
	log   *log.Logger

	mu      sync.Mutex
	modTime time.Time
	size    int64
	nodes   []json.RawMessage
}

// NewNodeSource loads the file once and fails on a malformed one.
func NewNodeSource(path string, extra []json.RawMessage, logger *log.Logger) (*NodeSource, error) {
	ns := &NodeSource{path: path, extra: extra, log: logger}
	if path == "" {
		return ns, nil
	}
	if fi, err := os.Stat(path); err == nil {
		ns.modTime, ns.size = fi.ModTime(), fi.Size()
	}
	nodes, err := LoadNodesFile(path)
	if err != nil {
		return nil, err
	}
	ns.nodes = nodes
	return ns, nil
}

// Nodes returns the current list; never nil, so it encodes as [].
func (ns *NodeSource) Nodes() []json.RawMessage {
	ns.mu.Lock()
	defer ns.mu.Unlock()
	ns.refreshLocked()
	out := make([]json.RawMessage, 0, len(ns.nodes)+len(ns.extra))
	out = append(out, ns.nodes...)
	return append(out, ns.extra...)
}

func (ns *NodeSource) refreshLocked() {
	if ns.path == "" {
		return
	}
	fi, err := os.Stat(ns.path)
	if errors.Is(err, fs.ErrNotExist) {
		if ns.nodes != nil {
			ns.logf("节点文件已移除，不再下发文件中的节点")
		}
		ns.nodes, ns.modTime, ns.size = nil, time.Time{}, 0
		return
	}
	if err != nil || (fi.ModTime().Equal(ns.modTime) && fi.Size() == ns.size) {
		return
	}
	nodes, err := LoadNodesFile(ns.path)
	if err != nil {
		ns.logf("%v；继续使用上一次的节点列表", err)
		// Remember the bad version so it is not parsed on every request.
		ns.modTime, ns.size = fi.ModTime(), fi.Size()
		return
	}
	ns.nodes, ns.modTime, ns.size = nodes, fi.ModTime(), fi.Size()
	ns.logf("节点文件已重新载入: %d 个节点", len(nodes))
}

func (ns *NodeSource) logf(format string, args ...any) {
	if ns.log != nil {
		ns.log.Printf(format, args...)
	}
}
