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

	mu      sync.Mutex
	events  map[string][]time.Time
	pending map[string]int // events whose work is still running
}

func newWindowLimiter(max int, window time.Duration) *windowLimiter {
	return &windowLimiter{max: max, window: window, events: map[string][]time.Time{}, pending: map[string]int{}}
}

// take records one pending event for key at now when the key has room.
// Otherwise it reports how long until the oldest event leaves the window,
// and whether the key is full only because of work still running.
func (l *windowLimiter) take(key string, now time.Time) (ok bool, wait time.Duration, inFlight bool) {
	l.mu.Lock()
	defer l.mu.Unlock()
	recent := l.pruneLocked(key, now)
	if len(recent) >= l.max {
		return false, recent[0].Add(l.window).Sub(now), len(recent)-l.pending[key] < l.max
	}
	// Keep the map from growing without bound under a spray of keys.
	if len(l.events) > 10000 {
		for k := range l.events {
			l.pruneLocked(k, now)
		}
	}
	l.events[key] = append(recent, now)
	l.pending[key]++
	return true, 0, false
}

// add records one event that counts at once, for work with no outcome to
// wait for.
func (l *windowLimiter) add(key string, now time.Time) (bool, time.Duration) {
	ok, wait, _ := l.take(key, now)
	if ok {
		l.settle(key, now, true)
	}
	return ok, wait
}

// settle ends a pending event: kept, it counts for the rest of the window;
// otherwise it is removed, for work that turned out not to count (a right
// password, a request refused for another reason).
func (l *windowLimiter) settle(key string, at time.Time, keep bool) {
	l.mu.Lock()
	defer l.mu.Unlock()
	if l.pending[key]--; l.pending[key] <= 0 {
		delete(l.pending, key)
	}
	if keep {
		return
	}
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

// clear forgets the key's settled events; pending ones stay counted.
func (l *windowLimiter) clear(key string) {
	l.mu.Lock()
	defer l.mu.Unlock()
	list := l.events[key]
	if n := l.pending[key]; n > 0 && n <= len(list) {
		l.events[key] = append([]time.Time(nil), list[len(list)-n:]...)
		return
	}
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

// slots are the pending events one request holds in several limiters at once.
type slots struct {
	at    time.Time
	held  []heldSlot
	taken bool
}

type heldSlot struct {
	l   *windowLimiter
	key string
}

// takeAll takes a slot in every limiter or in none. On refusal it reports the
// longest wait and whether work still running, not counted failures, filled
// a limiter.
func takeAll(now time.Time, pairs ...heldSlot) (slots, time.Duration, bool) {
	s := slots{at: now}
	for _, p := range pairs {
		ok, wait, inFlight := p.l.take(p.key, now)
		if !ok {
			s.giveBack()
			return slots{}, wait, inFlight
		}
		s.held = append(s.held, p)
	}
	s.taken = true
	return s, 0, false
}

// keep counts the events as failures; giveBack removes them.
func (s slots) keep() {
	for _, p := range s.held {
		p.l.settle(p.key, s.at, true)
	}
}

func (s slots) giveBack() {
	for _, p := range s.held {
		p.l.settle(p.key, s.at, false)
	}
}
