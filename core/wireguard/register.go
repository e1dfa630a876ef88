package wireguard

import (
	"context"

	"github.com/sagernet/sing-box/adapter"
	"github.com/sagernet/sing-box/adapter/endpoint"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/include"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/service"
)

// Register puts our endpoint into the registry under the engine's type name,
// replacing whatever was registered there (the engine's refusing stub), so
// call it after include.EndpointRegistry().
func Register(registry *endpoint.Registry) {
	endpoint.Register[option.WireGuardEndpointOptions](registry, C.TypeWireGuard, NewEndpoint)
}

// Context is include.Context with our endpoint in the endpoint registry.
// The registry is set even when parent already carries one, which
// box.Context alone would keep.
func Context(parent context.Context) context.Context {
	ctx := include.Context(parent)
	registry := include.EndpointRegistry()
	Register(registry)
	ctx = service.ContextWith[option.EndpointOptionsRegistry](ctx, registry)
	return service.ContextWith[adapter.EndpointRegistry](ctx, registry)
}
