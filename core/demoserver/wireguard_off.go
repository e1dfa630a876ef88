//go:build !with_wireguard

package demoserver

// The engine is built without WireGuard here (see core/README.md).
const wireGuardIncluded = false
