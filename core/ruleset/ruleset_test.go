package ruleset

import (
	"bytes"
	"net/netip"
	"os"
	"path/filepath"
	"runtime"
	"slices"
	"strings"
	"testing"

	"github.com/sagernet/sing-box/common/srs"
	"github.com/sagernet/sing-box/option"
)

func prefixStrings(ps []netip.Prefix) []string {
	out := make([]string, len(ps))
	for i, p := range ps {
		out[i] = p.String()
	}
	return out
}

func r(from, to string) Range {
	return Range{netip.MustParseAddr(from), netip.MustParseAddr(to)}
}

func TestPrefixes(t *testing.T) {
	cases := []struct {
		name   string
		ranges []Range
		want   []string
	}{
		{"one aligned block", []Range{r("1.0.1.0", "1.0.1.255")}, []string{"1.0.1.0/24"}},
		{"unaligned range", []Range{r("1.0.1.0", "1.0.3.255")}, []string{"1.0.1.0/24", "1.0.2.0/23"}},
		{"single address", []Range{r("9.9.9.9", "9.9.9.9")}, []string{"9.9.9.9/32"}},
		{"adjacent ranges merge", []Range{r("10.0.1.0", "10.0.1.255"), r("10.0.0.0", "10.0.0.255")}, []string{"10.0.0.0/23"}},
		{"overlapping ranges merge", []Range{r("1.2.0.0", "1.2.2.255"), r("1.2.1.0", "1.2.3.255")}, []string{"1.2.0.0/22"}},
		{"gap keeps ranges apart", []Range{r("1.0.0.0", "1.0.0.255"), r("1.0.2.0", "1.0.2.255")}, []string{"1.0.0.0/24", "1.0.2.0/24"}},
		{"whole space", []Range{r("0.0.0.0", "255.255.255.255")}, []string{"0.0.0.0/0"}},
		{"top of the space", []Range{r("255.255.255.254", "255.255.255.255"), r("255.255.255.0", "255.255.255.253")}, []string{"255.255.255.0/24"}},
		{"ipv6", []Range{r("2001:250::", "2001:252:ffff:ffff:ffff:ffff:ffff:ffff")}, []string{"2001:250::/31", "2001:252::/32"}},
		{"families do not merge", []Range{r("255.255.255.255", "255.255.255.255"), r("::", "::")}, []string{"255.255.255.255/32", "::/128"}},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			got := prefixStrings(Prefixes(c.ranges))
			slices.Sort(got)
			want := slices.Clone(c.want)
			slices.Sort(want)
			if !slices.Equal(got, want) {
				t.Fatalf("got %v, want %v", got, want)
			}
		})
	}
}

func TestReadCountryRanges(t *testing.T) {
	in := "1.0.0.0,1.0.0.255,AU\n1.0.1.0,1.0.3.255,CN\n2001:250::,2001:250:ffff:ffff:ffff:ffff:ffff:ffff,cn\n"
	got, err := ReadCountryRanges(strings.NewReader(in), "CN")
	if err != nil {
		t.Fatal(err)
	}
	if len(got) != 2 || got[0] != r("1.0.1.0", "1.0.3.255") || !got[1].From.Is6() {
		t.Fatalf("got %v", got)
	}
	for _, bad := range []string{"1.0.0.0,CN\n", "1.0.0.9,1.0.0.1,CN\n", "1.0.0.0,::1,CN\n", "x,y,CN\n"} {
		if _, err := ReadCountryRanges(strings.NewReader(bad), "CN"); err == nil {
			t.Errorf("accepted %q", bad)
		}
	}
}

func TestReadDomainSuffixes(t *testing.T) {
	got, err := ReadDomainSuffixes(strings.NewReader("# comment\ncn\n\n .Baidu.COM  # search\ncn\nqq.com\n"))
	if err != nil {
		t.Fatal(err)
	}
	if want := []string{"cn", "baidu.com", "qq.com"}; !slices.Equal(got, want) {
		t.Fatalf("got %v, want %v", got, want)
	}
	if _, err := ReadDomainSuffixes(strings.NewReader("http://x.cn\n")); err == nil {
		t.Fatal("accepted a URL")
	}
}

func TestWrittenFilesReadBack(t *testing.T) {
	var ip bytes.Buffer
	prefixes := []netip.Prefix{netip.MustParsePrefix("1.0.1.0/24"), netip.MustParsePrefix("2001:250::/31")}
	if err := WriteIPRuleSet(&ip, prefixes); err != nil {
		t.Fatal(err)
	}
	set, err := srs.Read(&ip, true)
	if err != nil {
		t.Fatal(err)
	}
	rule := set.Options.Rules[0].DefaultOptions
	if !slices.Equal([]string(rule.IPCIDR), []string{"1.0.1.0/24", "2001:250::/31"}) {
		t.Fatalf("ip_cidr read back as %v", rule.IPCIDR)
	}
	var site bytes.Buffer
	if err := WriteDomainRuleSet(&site, []string{"cn", "qq.com"}); err != nil {
		t.Fatal(err)
	}
	set, err = srs.Read(&site, true)
	if err != nil {
		t.Fatal(err)
	}
	if got := set.Options.Rules[0].DefaultOptions.DomainSuffix; !slices.Equal([]string(got), []string{"cn", "qq.com"}) {
		t.Fatalf("domain_suffix read back as %v", got)
	}
}

// The committed assets are what the client ships: they must decode and hold
// what Smart routing relies on.
func TestShippedAssets(t *testing.T) {
	_, here, _, _ := runtime.Caller(0)
	assets := filepath.Join(filepath.Dir(here), "..", "..", "assets")
	read := func(name string) option.DefaultHeadlessRule {
		f, err := os.Open(filepath.Join(assets, name))
		if err != nil {
			t.Fatal(err)
		}
		defer f.Close()
		set, err := srs.Read(f, false)
		if err != nil {
			t.Fatal(err)
		}
		if len(set.Options.Rules) != 1 {
			t.Fatalf("%s: %d rules", name, len(set.Options.Rules))
		}
		return set.Options.Rules[0].DefaultOptions
	}
	// The engine matches through these decoded sets, as it will at run time.
	// 223.5.5.5 and 114.114.114.114 are mainland resolvers; 8.8.8.8 and
	// 1.1.1.1 are not; loopback and private ranges are in no country.
	ips := read("geoip-cn.srs").IPSet
	for addr, want := range map[string]bool{
		"223.5.5.5": true, "114.114.114.114": true, "240e::1": true,
		"8.8.8.8": false, "1.1.1.1": false, "127.0.0.1": false, "192.168.1.1": false,
	} {
		if ips.Contains(netip.MustParseAddr(addr)) != want {
			t.Errorf("geoip-cn contains %s: %v, want %v", addr, !want, want)
		}
	}
	domains := read("geosite-cn.srs").DomainMatcher
	for name, want := range map[string]bool{
		"www.gov.cn": true, "cn": true, "www.baidu.com": true, "qq.com": true,
		"example.com": false, "notqq.com": false, "cn.example.org": false,
	} {
		if domains.Match(name) != want {
			t.Errorf("geosite-cn matches %s: %v, want %v", name, !want, want)
		}
	}
}
