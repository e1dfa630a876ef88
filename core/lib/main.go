// Command lib is built with -buildmode=c-shared into the core library the
// client loads at run time. It exports the four functions the host requires
// and singbox_check_config, which a host may do without.
package main

/*
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
*/
import "C"

import (
	"unsafe"

	"lantu/core/engine"
)

//export singbox_start_config
func singbox_start_config(config *C.char) C.uintptr_t {
	var document []byte
	if config != nil {
		document = C.GoBytes(unsafe.Pointer(config), C.int(C.strlen(config)))
	}
	if engine.Start(document) {
		return 1
	}
	return 0
}

//export singbox_status
func singbox_status(reserved1 unsafe.Pointer, reserved2 unsafe.Pointer) C.int {
	return C.int(engine.Status())
}

//export stop
func stop() {
	engine.Stop()
}

// singbox_free_string releases a string this library handed out. None is
// handed out today; the host requires the export to be present.
//
//export singbox_free_string
func singbox_free_string(s *C.char) {
	if s != nil {
		C.free(unsafe.Pointer(s))
	}
}

// singbox_check_config decodes the document and constructs the engine
// without starting it. It returns NULL when the engine accepts the document,
// otherwise the engine's error text, which the caller releases with
// singbox_free_string. Optional: hosts that lack it start documents unchecked.
//
//export singbox_check_config
func singbox_check_config(config *C.char) *C.char {
	var document []byte
	if config != nil {
		document = C.GoBytes(unsafe.Pointer(config), C.int(C.strlen(config)))
	}
	if err := engine.Check(document); err != nil {
		return C.CString(err.Error())
	}
	return nil
}

func main() {}
