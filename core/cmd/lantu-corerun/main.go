// Command lantu-corerun runs one configuration document with the same engine
// code as the core library, in a process of its own: the benchmark's
// "engine on its own" side. It prints "running" once the engine runs and
// stops when standard input reaches end of file.
package main

import (
	"fmt"
	"io"
	"os"
	"time"

	"lantu/core/engine"
)

func main() {
	if len(os.Args) != 2 {
		fmt.Fprintln(os.Stderr, "usage: lantu-corerun config.json")
		os.Exit(2)
	}
	document, err := os.ReadFile(os.Args[1])
	if err != nil {
		fmt.Fprintln(os.Stderr, "lantu-corerun:", err)
		os.Exit(1)
	}
	if !engine.Start(document) {
		os.Exit(1)
	}
	deadline := time.Now().Add(10 * time.Second)
	for engine.Status() != engine.StatusRunning {
		if engine.Status() == engine.StatusStopped || time.Now().After(deadline) {
			fmt.Fprintln(os.Stderr, "lantu-corerun: engine did not start")
			os.Exit(1)
		}
		time.Sleep(5 * time.Millisecond)
	}
	fmt.Println("running")
	io.Copy(io.Discard, os.Stdin)
	engine.Stop()
}
