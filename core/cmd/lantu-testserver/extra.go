package main

import (
	"fmt"
	"net"
	"net/http"
	"net/netip"
	"strconv"
	"strings"

	"github.com/miekg/dns"
)

func serveHTTP(addr string) error {
	l, err := net.Listen("tcp", addr)
	if err != nil {
		return err
	}
	go http.Serve(l, http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		// /bytes/<n> streams n zero bytes, for throughput measurements.
		if rest, ok := strings.CutPrefix(r.URL.Path, "/bytes/"); ok {
			n, err := strconv.ParseInt(rest, 10, 64)
			if err != nil || n < 0 {
				http.Error(w, "bad size", http.StatusBadRequest)
				return
			}
			w.Header().Set("Content-Length", strconv.FormatInt(n, 10))
			chunk := make([]byte, 256<<10)
			for n > 0 {
				part := chunk
				if int64(len(part)) > n {
					part = part[:n]
				}
				if _, err := w.Write(part); err != nil {
					return
				}
				n -= int64(len(part))
			}
			return
		}
		fmt.Fprint(w, "lantu-testserver "+r.URL.Path)
	}))
	return nil
}

// dnsRecords is the -dns-record table: name (lower case, no final dot) to address.
type dnsRecords map[string]netip.Addr

func (d *dnsRecords) String() string { return fmt.Sprint(map[string]netip.Addr(*d)) }

func (d *dnsRecords) Set(value string) error {
	name, addr, ok := strings.Cut(value, "=")
	ip, err := netip.ParseAddr(addr)
	if !ok || err != nil || !ip.Is4() || name == "" {
		return fmt.Errorf("want name=IPv4, got %q", value)
	}
	if *d == nil {
		*d = dnsRecords{}
	}
	(*d)[strings.ToLower(strings.TrimSuffix(name, "."))] = ip
	return nil
}

func (d dnsRecords) lookup(name string) (netip.Addr, bool) {
	name = strings.ToLower(strings.TrimSuffix(name, "."))
	for {
		if ip, ok := d[name]; ok {
			return ip, true
		}
		_, rest, found := strings.Cut(name, ".")
		if !found {
			return netip.Addr{}, false
		}
		name = rest
	}
}

func serveDNS(addr string, records dnsRecords) error {
	conn, err := net.ListenPacket("udp", addr)
	if err != nil {
		return err
	}
	handler := dns.HandlerFunc(func(w dns.ResponseWriter, req *dns.Msg) {
		reply := new(dns.Msg)
		reply.SetReply(req)
		for _, q := range req.Question {
			ip, ok := records.lookup(q.Name)
			if !ok {
				reply.Rcode = dns.RcodeNameError
				continue
			}
			if q.Qtype == dns.TypeA {
				reply.Answer = append(reply.Answer, &dns.A{
					Hdr: dns.RR_Header{Name: q.Name, Rrtype: dns.TypeA, Class: dns.ClassINET, Ttl: 60},
					A:   ip.AsSlice(),
				})
			}
		}
		w.WriteMsg(reply)
	})
	go (&dns.Server{PacketConn: conn, Handler: handler}).ActivateAndServe()
	return nil
}
