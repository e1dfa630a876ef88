package demoserver

import (
	"encoding/base64"

	"golang.org/x/crypto/curve25519"
)

// wireGuardKeyPair makes a private key from 32 seed bytes and returns it
// with its public key, base64 encoded.
func wireGuardKeyPair(seed []byte) (private, public string, err error) {
	key := append([]byte(nil), seed[:32]...)
	key[0] &= 248
	key[31] = key[31]&127 | 64
	pub, err := curve25519.X25519(key, curve25519.Basepoint)
	if err != nil {
		return "", "", err
	}
	return base64.StdEncoding.EncodeToString(key), base64.StdEncoding.EncodeToString(pub), nil
}
