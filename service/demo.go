package main

import (
	"encoding/json"
	"errors"
	"io"
	"log"
)

// startDemo runs the loopback demo servers and returns their node records.
func startDemo(logger *log.Logger) ([]json.RawMessage, io.Closer, error) {
	return nil, nil, errors.New("本版本未包含演示服务器")
}
