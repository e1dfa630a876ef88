// Command lantu-configcheck tells whether the engine accepts configuration
// documents: each is decoded with the engine's own decoder and the engine is
// constructed, but never started, so a tunnel document creates no device.
//
// For each file argument it prints one line on standard output,
// "ok<TAB>file" or "error<TAB>file<TAB>message", and exits 1 if any failed.
package main

import (
	"fmt"
	"os"
	"strings"

	"lantu/core/engine"
)

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: lantu-configcheck file.json...")
		os.Exit(2)
	}
	failed := false
	for _, path := range os.Args[1:] {
		document, err := os.ReadFile(path)
		if err == nil {
			err = engine.Check(document)
		}
		if err != nil {
			failed = true
			fmt.Printf("error\t%s\t%s\n", path, strings.ReplaceAll(err.Error(), "\n", " "))
			continue
		}
		fmt.Printf("ok\t%s\n", path)
	}
	if failed {
		os.Exit(1)
	}
}
