package server

import (
	"strings"
	"testing"
)

func TestPasswordHash(t *testing.T) {
	a, err := hashPassword("secret123")
	if err != nil {
		t.Fatal(err)
	}
	b, _ := hashPassword("secret123")
	if a == b {
		t.Fatal("two hashes of one password are equal: the salt is not random")
	}
	if !strings.HasPrefix(a, "$argon2id$v=19$m=19456,t=2,p=1$") {
		t.Fatalf("encoding: %s", a)
	}
	for _, h := range []string{a, b} {
		if ok, err := verifyPassword("secret123", h); !ok || err != nil {
			t.Fatalf("right password refused: %v", err)
		}
		if ok, _ := verifyPassword("secret124", h); ok {
			t.Fatal("wrong password accepted")
		}
	}
	// Hashes made with other parameters still verify: they are read from the text.
	parts := strings.Split(a, "$")
	for _, bad := range []string{
		"", "plain", "$argon2i$" + strings.Join(parts[2:], "$"),
		strings.Join(append(parts[:3:3], "m=0,t=2,p=1", parts[4], parts[5]), "$"),
		strings.Join(append(parts[:3:3], "m=99999999,t=2,p=1", parts[4], parts[5]), "$"),
		strings.Join(append(parts[:4:4], "!!", parts[5]), "$"),
	} {
		if ok, err := verifyPassword("secret123", bad); ok || err == nil {
			t.Errorf("malformed hash %q accepted", bad)
		}
	}
}

func TestPasswordRule(t *testing.T) {
	cases := map[string]bool{
		"abcd1234": true, "12345678a": true, "密码密码密码12": true, "A1b2C3d4": true,
		"abc1234": false, "abcdefgh": false, "12345678": false, "        ": false, "!!!!1111": false,
	}
	for p, want := range cases {
		if got := passwordRuleOK(p); got != want {
			t.Errorf("%q: %v, want %v", p, got, want)
		}
	}
}
