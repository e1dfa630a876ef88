//go:build !unix

package main

import "log"

func socketBudget(*log.Logger) int { return 4096 }
