// Package ruleset turns a country IP range table and a domain suffix list into
// the engine's binary rule-set files.
package ruleset

import (
	"bufio"
	"encoding/csv"
	"errors"
	"fmt"
	"io"
	"math/big"
	"net/netip"
	"slices"
	"strings"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
)

// Version is the rule-set format version written: the lowest that carries
// ip_cidr and domain_suffix in the engine's current encoding.
const Version = C.RuleSetVersion2

// Range is an inclusive address range of one family.
type Range struct{ From, To netip.Addr }

// ReadCountryRanges reads "first,last,country" lines (the ip-location-db CSV
// form) and returns the ranges of the given two-letter country code.
func ReadCountryRanges(r io.Reader, country string) ([]Range, error) {
	reader := csv.NewReader(bufio.NewReader(r))
	reader.FieldsPerRecord = -1
	var out []Range
	for line := 1; ; line++ {
		record, err := reader.Read()
		if errors.Is(err, io.EOF) {
			return out, nil
		}
		if err != nil {
			return nil, err
		}
		if len(record) < 3 {
			return nil, fmt.Errorf("line %d: want first,last,country", line)
		}
		if !strings.EqualFold(strings.TrimSpace(record[2]), country) {
			continue
		}
		from, err1 := netip.ParseAddr(strings.TrimSpace(record[0]))
		to, err2 := netip.ParseAddr(strings.TrimSpace(record[1]))
		if err1 != nil || err2 != nil || from.Is4() != to.Is4() || to.Less(from) {
			return nil, fmt.Errorf("line %d: bad range %q-%q", line, record[0], record[1])
		}
		out = append(out, Range{from.Unmap(), to.Unmap()})
	}
}

// Prefixes covers the ranges exactly with the fewest CIDR prefixes, after
// merging ranges that overlap or touch.
func Prefixes(ranges []Range) []netip.Prefix {
	sorted := slices.Clone(ranges)
	slices.SortFunc(sorted, func(a, b Range) int { return a.From.Compare(b.From) })
	var merged []Range
	for _, r := range sorted {
		if n := len(merged); n > 0 && merged[n-1].From.Is4() == r.From.Is4() {
			last := &merged[n-1]
			next := last.To.Next()
			// Overlapping or adjacent: extend the previous range.
			if !next.IsValid() || r.From.Compare(next) <= 0 {
				if last.To.Less(r.To) {
					last.To = r.To
				}
				continue
			}
		}
		merged = append(merged, r)
	}
	var out []netip.Prefix
	for _, r := range merged {
		out = appendRange(out, r)
	}
	return out
}

func appendRange(out []netip.Prefix, r Range) []netip.Prefix {
	bits := r.From.BitLen()
	from := new(big.Int).SetBytes(r.From.AsSlice())
	to := new(big.Int).SetBytes(r.To.AsSlice())
	one := big.NewInt(1)
	for from.Cmp(to) <= 0 {
		// Largest block aligned at from that does not run past to.
		size := int(from.TrailingZeroBits())
		if from.Sign() == 0 {
			size = bits
		}
		for size > 0 {
			end := new(big.Int).Add(from, new(big.Int).Sub(new(big.Int).Lsh(one, uint(size)), one))
			if end.Cmp(to) <= 0 {
				break
			}
			size--
		}
		out = append(out, netip.PrefixFrom(addrFromInt(from, bits), bits-size))
		from.Add(from, new(big.Int).Lsh(one, uint(size)))
	}
	return out
}

func addrFromInt(v *big.Int, bits int) netip.Addr {
	b := v.FillBytes(make([]byte, bits/8))
	addr, _ := netip.AddrFromSlice(b)
	return addr
}

// ReadDomainSuffixes reads one suffix a line; blank lines and text after "#"
// are ignored, and suffixes are lower-cased without a leading dot.
func ReadDomainSuffixes(r io.Reader) ([]string, error) {
	scanner := bufio.NewScanner(r)
	var out []string
	seen := map[string]bool{}
	for scanner.Scan() {
		line := scanner.Text()
		if i := strings.IndexByte(line, '#'); i >= 0 {
			line = line[:i]
		}
		line = strings.Trim(strings.ToLower(strings.TrimSpace(line)), ".")
		if line == "" || seen[line] {
			continue
		}
		if strings.ContainsAny(line, " \t/:") {
			return nil, fmt.Errorf("bad domain suffix %q", line)
		}
		seen[line] = true
		out = append(out, line)
	}
	return out, scanner.Err()
}

// WriteIPRuleSet writes one ip_cidr rule holding the prefixes.
func WriteIPRuleSet(w io.Writer, prefixes []netip.Prefix) error {
	items := make([]string, len(prefixes))
	for i, p := range prefixes {
		items[i] = p.String()
	}
	return write(w, option.DefaultHeadlessRule{IPCIDR: items})
}

// WriteDomainRuleSet writes one domain_suffix rule holding the suffixes.
func WriteDomainRuleSet(w io.Writer, suffixes []string) error {
	return write(w, option.DefaultHeadlessRule{DomainSuffix: suffixes})
}

func write(w io.Writer, rule option.DefaultHeadlessRule) error {
	set := option.PlainRuleSet{Rules: []option.HeadlessRule{{
		Type:           C.RuleTypeDefault,
		DefaultOptions: rule,
	}}}
	return srs.Write(w, set, Version)
}
