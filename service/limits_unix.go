//go:build unix

package main

import (
	"log"
	"syscall"
)

// socketBudget raises the descriptor limit to the hard limit where allowed
// and gives the session websockets half of it, so a flood of sockets can
// never leave no descriptor for a sign-in or the database.
func socketBudget(logger *log.Logger) int {
	var lim syscall.Rlimit
	if err := syscall.Getrlimit(syscall.RLIMIT_NOFILE, &lim); err != nil {
		return 1024
	}
	if lim.Cur < lim.Max {
		raised := lim
		raised.Cur = lim.Max
		if err := syscall.Setrlimit(syscall.RLIMIT_NOFILE, &raised); err == nil {
			lim = raised
		} else {
			logger.Printf("无法提高文件描述符上限（%d）: %v", lim.Cur, err)
		}
	}
	return int(min(max(lim.Cur/2, 16), 10000))
}
