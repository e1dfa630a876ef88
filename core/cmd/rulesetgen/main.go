// Command rulesetgen writes the two rule-set files the client ships:
// geoip-cn.srs from a country IP range table and geosite-cn.srs from our
// curated domain suffix list. See core/README.md for the data and its origin.
//
//	rulesetgen -ipv4 v4.csv -ipv6 v6.csv -domains ruleset/geosite-cn.txt -out ../assets
package main

import (
	"bytes"
	"flag"
	"fmt"
	"os"
	"path/filepath"

	"lantu/core/ruleset"
)

func main() {
	ipv4 := flag.String("ipv4", "", "IPv4 range table (first,last,country CSV)")
	ipv6 := flag.String("ipv6", "", "IPv6 range table (first,last,country CSV)")
	domains := flag.String("domains", "ruleset/geosite-cn.txt", "domain suffix list")
	country := flag.String("country", "CN", "country code to collect")
	out := flag.String("out", "../assets", "directory for geoip-cn.srs and geosite-cn.srs")
	flag.Parse()
	if *ipv4 == "" && *ipv6 == "" {
		fail(fmt.Errorf("give -ipv4 and/or -ipv6"))
	}

	var ranges []ruleset.Range
	for _, path := range []string{*ipv4, *ipv6} {
		if path == "" {
			continue
		}
		f, err := os.Open(path)
		if err != nil {
			fail(err)
		}
		r, err := ruleset.ReadCountryRanges(f, *country)
		f.Close()
		if err != nil {
			fail(fmt.Errorf("%s: %w", path, err))
		}
		ranges = append(ranges, r...)
	}
	prefixes := ruleset.Prefixes(ranges)
	var ip bytes.Buffer
	if err := ruleset.WriteIPRuleSet(&ip, prefixes); err != nil {
		fail(err)
	}

	f, err := os.Open(*domains)
	if err != nil {
		fail(err)
	}
	suffixes, err := ruleset.ReadDomainSuffixes(f)
	f.Close()
	if err != nil {
		fail(err)
	}
	var site bytes.Buffer
	if err := ruleset.WriteDomainRuleSet(&site, suffixes); err != nil {
		fail(err)
	}

	writeFile(filepath.Join(*out, "geoip-cn.srs"), ip.Bytes())
	writeFile(filepath.Join(*out, "geosite-cn.srs"), site.Bytes())
	fmt.Fprintf(os.Stderr, "rulesetgen: %d ranges as %d prefixes, %d domain suffixes\n", len(ranges), len(prefixes), len(suffixes))
}

// writeFile replaces path through a temporary file, so a failed run never
// leaves half a rule set behind.
func writeFile(path string, data []byte) {
	tmp, err := os.CreateTemp(filepath.Dir(path), ".rulesetgen-*")
	if err != nil {
		fail(err)
	}
	if _, err := tmp.Write(data); err != nil {
		tmp.Close()
		os.Remove(tmp.Name())
		fail(err)
	}
	if err := tmp.Close(); err != nil {
		os.Remove(tmp.Name())
		fail(err)
	}
	if err := os.Chmod(tmp.Name(), 0o644); err != nil {
		fail(err)
	}
	if err := os.Rename(tmp.Name(), path); err != nil {
		os.Remove(tmp.Name())
		fail(err)
	}
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "rulesetgen:", err)
	os.Exit(1)
}
