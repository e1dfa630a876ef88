package wireguard

import (
	"crypto/rand"
	"encoding/base64"
	"encoding/hex"
	"errors"
	"fmt"

	"golang.org/x/crypto/curve25519"
)

const keyLen = 32

// decodeKey turns a base64 key from the document into the hex form the
// device configuration takes. The error names the field, never the value.
func decodeKey(field, text string) (string, error) {
	raw, err := base64.StdEncoding.DecodeString(text)
	if err != nil || len(raw) != keyLen {
		return "", fmt.Errorf("invalid %s: want %d bytes in base64", field, keyLen)
	}
	return hex.EncodeToString(raw), nil
}

// NewKeyPair makes a fresh private key and returns it with its public key,
// both base64 as the document carries them.
func NewKeyPair() (private, public string, err error) {
	key := make([]byte, keyLen)
	if _, err = rand.Read(key); err != nil {
		return "", "", err
	}
	// Clamp as X25519 does, so the stored key is the one actually used.
	key[0] &= 248
	key[31] = key[31]&127 | 64
	return keyPair(key)
}

// PublicKey returns the public key of a base64 private key.
func PublicKey(private string) (string, error) {
	raw, err := base64.StdEncoding.DecodeString(private)
	if err != nil || len(raw) != keyLen {
		return "", errors.New("invalid private key")
	}
	_, public, err := keyPair(raw)
	return public, err
}

func keyPair(key []byte) (string, string, error) {
	pub, err := curve25519.X25519(key, curve25519.Basepoint)
	if err != nil {
		return "", "", err
	}
	return base64.StdEncoding.EncodeToString(key), base64.StdEncoding.EncodeToString(pub), nil
}
