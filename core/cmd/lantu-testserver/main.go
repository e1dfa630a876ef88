// Command lantu-testserver runs the loopback demo servers in a process of its
// own, for tests and benchmarks that drive the client against them.
//
// Once every server listens it prints one JSON line on standard output:
//
//	{"nodes":[<node records>],"counters":"http://127.0.0.1:<port>","wireguardGateway":"<address>"}
//
// Through the WireGuard node, the server host's loopback is reached at
// wireguardGateway instead of 127.0.0.1.
// GET <counters>/counts answers {"<protocol>":<connections>,...} and
// GET <counters>/connections the accepted connections with destinations.
// Each accepted connection is also logged on standard error. The process
// exits when standard input reaches end of file or on SIGTERM / SIGINT.
//
// For tests inside network namespaces it can also serve a fixed HTTP body
// (-http) and answer DNS A queries from a fixed table (-dns, -dns-record).
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"os"
	"os/signal"
	"strconv"
	"strings"
	"syscall"

	"lantu/core/demoserver"
)

func main() {
	host := flag.String("host", "127.0.0.1", "address to listen on")
	protocols := flag.String("protocols", "", "comma-separated protocols (default: all this build carries)")
	ports := flag.String("ports", "", "fixed ports, as protocol=port,...")
	secret := flag.String("secret", "", "derive credentials from this text (same secret, same nodes)")
	control := flag.String("control", "127.0.0.1:0", "address of the counters endpoint")
	httpAddr := flag.String("http", "", "also serve \"lantu-testserver <path>\" (and /bytes/<n>: n zero bytes) over HTTP on this address")
	dnsAddr := flag.String("dns", "", "also answer DNS over UDP on this address")
	var records dnsRecords
	flag.Var(&records, "dns-record", "name=IPv4 answered by -dns (repeatable; a name also covers its subdomains)")
	flag.Parse()

	opts := demoserver.Options{Host: *host, Ports: map[string]int{}, Secret: *secret}
	if *protocols != "" {
		opts.Protocols = strings.Split(*protocols, ",")
	}
	if *ports != "" {
		for _, item := range strings.Split(*ports, ",") {
			name, value, ok := strings.Cut(item, "=")
			port, err := strconv.Atoi(value)
			if !ok || err != nil || port <= 0 || port > 65535 {
				fmt.Fprintf(os.Stderr, "lantu-testserver: bad -ports entry %q\n", item)
				os.Exit(2)
			}
			opts.Ports[name] = port
		}
	}

	servers, err := demoserver.Start(opts)
	if err != nil {
		fmt.Fprintln(os.Stderr, "lantu-testserver:", err)
		os.Exit(1)
	}
	servers.OnConnection = func(c demoserver.Connection) {
		fmt.Fprintf(os.Stderr, "accepted %s connection to %s\n", c.Protocol, c.Destination)
	}

	if *httpAddr != "" {
		if err := serveHTTP(*httpAddr); err != nil {
			fmt.Fprintln(os.Stderr, "lantu-testserver:", err)
			os.Exit(1)
		}
	}
	if *dnsAddr != "" {
		if err := serveDNS(*dnsAddr, records); err != nil {
			fmt.Fprintln(os.Stderr, "lantu-testserver:", err)
			os.Exit(1)
		}
	}

	controlListener, err := net.Listen("tcp", *control)
	if err != nil {
		fmt.Fprintln(os.Stderr, "lantu-testserver:", err)
		os.Exit(1)
	}
	mux := http.NewServeMux()
	mux.HandleFunc("GET /counts", func(w http.ResponseWriter, _ *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		json.NewEncoder(w).Encode(servers.Counts())
	})
	mux.HandleFunc("GET /connections", func(w http.ResponseWriter, _ *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		list := servers.Connections()
		if list == nil {
			list = []demoserver.Connection{}
		}
		json.NewEncoder(w).Encode(list)
	})
	go http.Serve(controlListener, mux)

	announce, _ := json.Marshal(map[string]any{
		"nodes":            servers.Nodes(),
		"counters":         "http://" + controlListener.Addr().String(),
		"wireguardGateway": demoserver.WireGuardGateway,
	})
	os.Stdout.Write(append(announce, '\n'))

	done := make(chan struct{}, 2)
	go func() {
		io.Copy(io.Discard, os.Stdin)
		done <- struct{}{}
	}()
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGTERM, os.Interrupt)
	go func() {
		<-signals
		done <- struct{}{}
	}()
	<-done
	servers.Close()
}
