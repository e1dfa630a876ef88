package server

import (
	"sync"
	"time"
)

// windowLimiter counts events per key over a sliding window. A caller takes
// its slot before the work the limit guards (a password check, a new guest),
// so parallel requests cannot all pass the check before any is counted.
type windowLimiter struct {
	max    int
	window time.Duration

	mu     sync.Mutex
	events map[string][]time.Time
}

func newWindowLimiter(max int, window time.Duration) *windowLimiter {
	return &windowLimiter{max: max, window: window, events: map[string][]time.Time{}}
}

// take records one event for key at now when the key has room. Otherwise it
// reports how long until the oldest event leaves the window.
func (l *windowLimiter) take(key string, now time.Time) (bool, time.Duration) {
	l.mu.Lock()
	defer l.mu.Unlock()
	recent := l.pruneLocked(key, now)
	if len(recent) >= l.max {
		return false, recent[0].Add(l.window).Sub(now)
	}
	// Keep the map from growing without bound under a spray of keys.
	if len(l.events) > 10000 {
		for k := range l.events {
			l.pruneLocked(k, now)
		}
	}
	l.events[key] = append(recent, now)
	return true, 0
}

// giveBack removes the event taken at `at`, for work that turned out not to
// count (a right password, a request refused for another reason).
func (l *windowLimiter) giveBack(key string, at time.Time) {
	l.mu.Lock()
	defer l.mu.Unlock()
	list := l.events[key]
	for i := len(list) - 1; i >= 0; i-- {
		if list[i].Equal(at) {
			l.events[key] = append(list[:i:i], list[i+1:]...)
			break
		}
	}
	if len(l.events[key]) == 0 {
		delete(l.events, key)
	}
}

func (l *windowLimiter) clear(key string) {
	l.mu.Lock()
	defer l.mu.Unlock()
	delete(l.events, key)
}

func (l *windowLimiter) pruneLocked(key string, now time.Time) []time.Time {
	list := l.events[key]
	i := 0
	for i < len(list) && !list[i].After(now.Add(-l.window)) {
		i++
	}
	list = list[i:]
	if len(list) == 0 {
		delete(l.events, key)
		return nil
	}
	l.events[key] = list
	return list
}

// slots are the events one request holds in several limiters at once.
type slots struct {
	at    time.Time
	held  []heldSlot
	taken bool
}

type heldSlot struct {
	l   *windowLimiter
	key string
}

// takeAll takes a slot in every limiter or in none; on refusal it reports the
// longest wait.
func takeAll(now time.Time, pairs ...heldSlot) (slots, time.Duration) {
	s := slots{at: now}
	for _, p := range pairs {
		ok, wait := p.l.take(p.key, now)
		if !ok {
			s.giveBack()
			return slots{}, wait
		}
		s.held = append(s.held, p)
	}
	s.taken = true
	return s, 0
}

func (s slots) giveBack() {
	for _, p := range s.held {
		p.l.giveBack(p.key, s.at)
	}
}
