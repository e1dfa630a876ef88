package main

import (
	"encoding/json"
	"io"
	"log"

	"lantu/core/demoserver"
)

// demoRegions puts each demo server under a region the client's server list
// groups by, so the list shows flags rather than one "other" group.
var demoRegions = map[string]string{
	demoserver.Shadowsocks: "香港",
	demoserver.VMess:       "日本",
	demoserver.VLESS:       "美国",
	demoserver.Trojan:      "新加坡",
	demoserver.Hysteria2:   "台湾",
	demoserver.WireGuard:   "马来西亚",
}

// startDemo runs the loopback demo servers of every protocol this build
// carries and returns their node records.
func startDemo(logger *log.Logger) ([]json.RawMessage, io.Closer, error) {
	servers, err := demoserver.Start(demoserver.Options{Host: "127.0.0.1"})
	if err != nil {
		return nil, nil, err
	}
	nodes, err := demoNodeRecords(servers.Nodes())
	if err != nil {
		servers.Close()
		return nil, nil, err
	}
	for _, n := range servers.Nodes() {
		logger.Printf("演示节点: %s %s:%d", n.Protocol, n.Host, n.Port)
	}
	return nodes, servers, nil
}

func demoNodeRecords(list []demoserver.Node) ([]json.RawMessage, error) {
	out := make([]json.RawMessage, 0, len(list))
	for _, n := range list {
		if region, ok := demoRegions[n.Protocol]; ok {
			n.Name = region + "-" + n.Name
		}
		n.Remark = "本机演示节点"
		data, err := json.Marshal(n)
		if err != nil {
			return nil, err
		}
		out = append(out, data)
	}
	return out, nil
}
