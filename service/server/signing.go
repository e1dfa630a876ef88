package server

import (
	"crypto/ed25519"
	"crypto/rand"
	"crypto/x509"
	"encoding/base64"
	"encoding/json"
	"encoding/pem"
	"errors"
	"fmt"
	"os"
	"time"
)

// A release key is an Ed25519 private key in a PKCS #8 PEM file (what
// `openssl genpkey -algorithm ed25519` writes too); its public half, which
// the client is built with, is the raw 32 bytes in base64 in FILE.pub.

// LoadReleaseKey reads the signing key. A key that others may read is
// refused: whoever reads it can make the clients install anything.
func LoadReleaseKey(path string) (ed25519.PrivateKey, error) {
	fi, err := os.Stat(path)
	if err != nil {
		return nil, fmt.Errorf("发布签名私钥无法读取: %w", err)
	}
	if fi.Mode().Perm()&0o077 != 0 {
		return nil, fmt.Errorf("发布签名私钥 %s 的权限过宽（%v），应仅所有者可读（chmod 600）", path, fi.Mode().Perm())
	}
	data, err := os.ReadFile(path)
	if err != nil {
		return nil, fmt.Errorf("发布签名私钥无法读取: %w", err)
	}
	block, _ := pem.Decode(data)
	if block == nil || block.Type != "PRIVATE KEY" {
		return nil, fmt.Errorf("发布签名私钥 %s 不是 PEM 格式的私钥", path)
	}
	key, err := x509.ParsePKCS8PrivateKey(block.Bytes)
	if err != nil {
		return nil, fmt.Errorf("发布签名私钥 %s 无法解析: %w", path, err)
	}
	ed, ok := key.(ed25519.PrivateKey)
	if !ok {
		return nil, fmt.Errorf("发布签名私钥 %s 不是 Ed25519 密钥", path)
	}
	return ed, nil
}

// PublicKeyText is the form the client's build takes the public key in.
func PublicKeyText(key ed25519.PrivateKey) string {
	return base64.StdEncoding.EncodeToString(key.Public().(ed25519.PublicKey))
}

// GenerateReleaseKey writes a new key pair to path and path+".pub", both
// owner-only. Existing files are never overwritten: losing the old key would
// strand every client built with it.
func GenerateReleaseKey(path string) (string, error) {
	_, priv, err := ed25519.GenerateKey(rand.Reader)
	if err != nil {
		return "", err
	}
	der, err := x509.MarshalPKCS8PrivateKey(priv)
	if err != nil {
		return "", err
	}
	pub := PublicKeyText(priv)
	if err := writeNew(path, pem.EncodeToMemory(&pem.Block{Type: "PRIVATE KEY", Bytes: der})); err != nil {
		return "", err
	}
	if err := writeNew(path+".pub", []byte(pub+"\n")); err != nil {
		os.Remove(path)
		return "", err
	}
	return pub, nil
}

func writeNew(path string, data []byte) error {
	f, err := os.OpenFile(path, os.O_WRONLY|os.O_CREATE|os.O_EXCL, 0o600)
	if err != nil {
		return err
	}
	if _, err := f.Write(data); err != nil {
		f.Close()
		os.Remove(path)
		return err
	}
	if err := f.Close(); err != nil {
		os.Remove(path)
		return err
	}
	return nil
}

// releaseMetadata is what a signature covers. The client checks the
// signature over the exact text, then reads these members from it.
type releaseMetadata struct {
	Version string `json:"version"`
	Channel string `json:"channel"`
	File    string `json:"file"`
	Size    int64  `json:"size"`
	SHA256  string `json:"sha256"`
	Expires int64  `json:"expires"` // seconds since 1970 UTC
}

var errNoReleaseKey = errors.New("no release key")

// signRelease returns the metadata text and its signature in base64.
func signRelease(key ed25519.PrivateKey, rel Release, expires time.Time) (string, string, error) {
	if key == nil {
		return "", "", errNoReleaseKey
	}
	text, err := json.Marshal(releaseMetadata{Version: rel.Version, Channel: rel.Channel, File: rel.File,
		Size: rel.Size, SHA256: rel.SHA256, Expires: expires.Unix()})
	if err != nil {
		return "", "", err
	}
	return string(text), base64.StdEncoding.EncodeToString(ed25519.Sign(key, text)), nil
}
