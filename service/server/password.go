package server

import (
	"context"
	"crypto/rand"
	"crypto/subtle"
	"encoding/base64"
	"errors"
	"fmt"
	"strings"
	"sync/atomic"
	"time"
	"unicode"

	"golang.org/x/crypto/argon2"
)

// Argon2id parameters for new hashes. The encoded form carries them, so
// raising them later keeps old hashes verifiable.
const (
	argonMemoryKiB = 19 * 1024
	argonTime      = 2
	argonThreads   = 1
	argonKeyLen    = 32
	argonSaltLen   = 16
)

var errBadHash = errors.New("malformed password hash")

// hashPassword returns "$argon2id$v=19$m=...,t=...,p=...$salt$key" with a
// fresh random salt.
func hashPassword(password string) (string, error) {
	salt := make([]byte, argonSaltLen)
	if _, err := rand.Read(salt); err != nil {
		return "", err
	}
	key := argon2.IDKey([]byte(password), salt, argonTime, argonMemoryKiB, argonThreads, argonKeyLen)
	return fmt.Sprintf("$argon2id$v=%d$m=%d,t=%d,p=%d$%s$%s", argon2.Version,
		argonMemoryKiB, argonTime, argonThreads,
		base64.RawStdEncoding.EncodeToString(salt),
		base64.RawStdEncoding.EncodeToString(key)), nil
}

// verifyPassword checks password against an encoded hash in constant time.
func verifyPassword(password, encoded string) (bool, error) {
	parts := strings.Split(encoded, "$")
	if len(parts) != 6 || parts[0] != "" || parts[1] != "argon2id" {
		return false, errBadHash
	}
	var version int
	if _, err := fmt.Sscanf(parts[2], "v=%d", &version); err != nil || version != argon2.Version {
		return false, errBadHash
	}
	var memory, time uint32
	var threads uint8
	if _, err := fmt.Sscanf(parts[3], "m=%d,t=%d,p=%d", &memory, &time, &threads); err != nil {
		return false, errBadHash
	}
	// Bounds keep a tampered row from making one sign-in eat the machine.
	if memory == 0 || memory > 1<<20 || time == 0 || time > 16 || threads == 0 {
		return false, errBadHash
	}
	salt, err := base64.RawStdEncoding.DecodeString(parts[4])
	if err != nil || len(salt) == 0 {
		return false, errBadHash
	}
	want, err := base64.RawStdEncoding.DecodeString(parts[5])
	if err != nil || len(want) == 0 || len(want) > 128 {
		return false, errBadHash
	}
	got := argon2.IDKey([]byte(password), salt, time, memory, threads, uint32(len(want)))
	return subtle.ConstantTimeCompare(got, want) == 1, nil
}

// dummyHash is verified against when an account does not exist, so that an
// unknown account costs as much time as a wrong password.
var dummyHash = func() string {
	h, err := hashPassword("not-a-real-password-0")
	if err != nil {
		panic(err)
	}
	return h
}()

// passwordRuleOK is the rule the register form states: at least 8
// characters, with both letters and digits.
func passwordRuleOK(p string) bool {
	if len([]rune(p)) < 8 {
		return false
	}
	var letter, digit bool
	for _, r := range p {
		switch {
		case r >= '0' && r <= '9':
			digit = true
		case unicode.IsLetter(r):
			letter = true
		}
	}
	return letter && digit
}

// errHashBusy means the hashing queue is full or its wait ran out.
var errHashBusy = errors.New("password hashing busy")

// hashPool bounds how many Argon2 hashes run at once: each takes
// argonMemoryKiB, so unbounded parallel sign-ins would take the machine's
// memory. Callers beyond the workers wait in a queue of bounded length, each
// for at most the deadline.
type hashPool struct {
	slots    chan struct{}
	waiting  atomic.Int32
	queue    int32
	deadline time.Duration
}

func newHashPool(workers, queue int, deadline time.Duration) *hashPool {
	return &hashPool{slots: make(chan struct{}, workers), queue: int32(queue), deadline: deadline}
}

// do runs f in a worker slot, or returns errHashBusy (or the context's error)
// without running it.
func (p *hashPool) do(ctx context.Context, f func()) error {
	select {
	case p.slots <- struct{}{}:
	default:
		if p.waiting.Add(1) > p.queue {
			p.waiting.Add(-1)
			return errHashBusy
		}
		t := time.NewTimer(p.deadline)
		select {
		case p.slots <- struct{}{}:
			t.Stop()
			p.waiting.Add(-1)
		case <-t.C:
			p.waiting.Add(-1)
			return errHashBusy
		case <-ctx.Done():
			t.Stop()
			p.waiting.Add(-1)
			return ctx.Err()
		}
	}
	defer func() { <-p.slots }()
	f()
	return nil
}
