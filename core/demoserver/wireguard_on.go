//go:build with_wireguard

package demoserver

const wireGuardIncluded = true
