package server

import (
	"strings"
	"sync"
	"time"
)

// loginLimiter counts failed sign-ins per account and client address over a
// sliding window.
type loginLimiter struct {
	max    int
	window time.Duration

	mu       sync.Mutex
	failures map[string][]time.Time
}

func newLoginLimiter(max int, window time.Duration) *loginLimiter {
	return &loginLimiter{max: max, window: window, failures: map[string][]time.Time{}}
}

func limiterKey(account, addr string) string {
	return strings.ToLower(account) + "\x00" + addr
}

// blocked reports whether the key has used up its failures, and for how
// long it stays blocked.
func (l *loginLimiter) blocked(key string, now time.Time) (bool, time.Duration) {
	l.mu.Lock()
	defer l.mu.Unlock()
	recent := l.pruneLocked(key, now)
	if len(recent) < l.max {
		return false, 0
	}
	return true, recent[0].Add(l.window).Sub(now)
}

func (l *loginLimiter) fail(key string, now time.Time) {
	l.mu.Lock()
	defer l.mu.Unlock()
	// Keep the map from growing without bound under a spray of accounts.
	if len(l.failures) > 10000 {
		for k := range l.failures {
			l.pruneLocked(k, now)
		}
	}
	l.failures[key] = append(l.pruneLocked(key, now), now)
}

func (l *loginLimiter) succeed(key string) {
	l.mu.Lock()
	defer l.mu.Unlock()
	delete(l.failures, key)
}

func (l *loginLimiter) pruneLocked(key string, now time.Time) []time.Time {
	list := l.failures[key]
	i := 0
	for i < len(list) && !list[i].After(now.Add(-l.window)) {
		i++
	}
	list = list[i:]
	if len(list) == 0 {
		delete(l.failures, key)
		return nil
	}
	l.failures[key] = list
	return list
}
