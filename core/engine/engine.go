// Package engine holds the one proxy engine instance the host drives: start
// from a JSON document, report its state, stop it. The C exports in lib/ are
// thin wrappers so the same logic is testable from Go.
package engine

import (
	"context"
	"errors"
	"fmt"
	"os"
	"sync"
	"sync/atomic"

	box "github.com/sagernet/sing-box"
	"github.com/sagernet/sing-box/experimental/deprecated"
	"github.com/sagernet/sing-box/log"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
	"github.com/sagernet/sing/service"
	"lantu/core/wireguard"
)

// Status values the host polls for.
const (
	StatusStopped  = 0
	StatusStarting = 1
	StatusRunning  = 2
)

type instance struct {
	box       *box.Box
	cancel    context.CancelFunc
	state     atomic.Int32
	done      chan struct{} // closed when Start has returned
	closeOnce sync.Once
}

func (i *instance) close() {
	i.closeOnce.Do(func() {
		i.cancel()
		// A failed Start has already closed the engine itself.
		if err := i.box.Close(); err != nil && !errors.Is(err, os.ErrClosed) {
			fmt.Fprintln(os.Stderr, "sing-box: close:", err)
		}
	})
}

var (
	mu      sync.Mutex
	current *instance
)

// NewContext returns a context carrying the engine's registries, so typed
// inbounds, outbounds, endpoints and DNS servers resolve while decoding.
// WireGuard endpoints are our own (lantu/core/wireguard): the engine's need a
// module we cannot build from.
func NewContext(parent context.Context) context.Context {
	return wireguard.Context(service.ContextWith(parent, deprecated.NewStderrManager(log.StdLogger())))
}

// Parse decodes a configuration document with the engine's own decoder.
func Parse(ctx context.Context, document []byte) (option.Options, error) {
	options, err := json.UnmarshalExtendedContext[option.Options](ctx, document)
	if err != nil {
		return options, err
	}
	// The host captures standard error into a plain log file that is never
	// rotated: without a level of its own the engine would trace every
	// connection there, so a document that names none gets warnings only.
	if options.Log == nil {
		options.Log = &option.LogOptions{}
	}
	if options.Log.Level == "" {
		options.Log.Level = "warn"
	}
	options.Log.DisableColor = true
	return options, nil
}

// Check decodes the document and constructs the engine without starting it:
// nothing listens and no device is created.
func Check(document []byte) error {
	ctx, cancel := context.WithCancel(NewContext(context.Background()))
	defer cancel()
	options, err := Parse(ctx, document)
	if err != nil {
		return fmt.Errorf("decode config: %w", err)
	}
	instance, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		return fmt.Errorf("create service: %w", err)
	}
	instance.Close()
	return nil
}

// Start replaces any running engine with one built from document. It returns
// false when the document is refused; otherwise the engine comes up in the
// background and Status tells how far it got.
func Start(document []byte) bool {
	mu.Lock()
	defer mu.Unlock()
	stopLocked()

	ctx, cancel := context.WithCancel(NewContext(context.Background()))
	options, err := Parse(ctx, document)
	if err != nil {
		cancel()
		fmt.Fprintln(os.Stderr, "sing-box: decode config:", err)
		return false
	}
	b, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		cancel()
		fmt.Fprintln(os.Stderr, "sing-box: create service:", err)
		return false
	}
	inst := &instance{box: b, cancel: cancel, done: make(chan struct{})}
	inst.state.Store(StatusStarting)
	current = inst
	go func() {
		defer close(inst.done)
		if err := b.Start(); err != nil {
			if ctx.Err() == nil { // not a stop that cut the start short
				fmt.Fprintln(os.Stderr, "sing-box: start service:", err)
			}
			inst.state.Store(StatusStopped)
			inst.close()
			return
		}
		inst.state.Store(StatusRunning)
	}()
	return true
}

// Status reports the state of the current engine.
func Status() int {
	mu.Lock()
	defer mu.Unlock()
	if current == nil {
		return StatusStopped
	}
	return int(current.state.Load())
}

// Stop ends the current engine, if any.
func Stop() {
	mu.Lock()
	defer mu.Unlock()
	stopLocked()
}

func stopLocked() {
	inst := current
	if inst == nil {
		return
	}
	current = nil
	// Cancelling first makes a start still in progress give up quickly;
	// closing only after it returned keeps Close and Start from racing.
	inst.cancel()
	<-inst.done
	inst.state.Store(StatusStopped)
	inst.close()
}
