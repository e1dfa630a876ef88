package demoserver

import (
	"encoding/base64"

	"golang.org/x/crypto/curve25519"
)

// wireGuardKeyPair returns a private key and its public key, base64 encoded.
func wireGuardKeyPair() (private, public string, err error) {
	key := randomBytes(32)
	key[0] &= 248
	key[31] = key[31]&127 | 64
	pub, err := curve25519.X25519(key, curve25519.Basepoint)
	if err != nil {
		return "", "", err
	}
	return base64.StdEncoding.EncodeToString(key), base64.StdEncoding.EncodeToString(pub), nil
}
