#pragma once

// Whether this process may create the system tunnel's virtual interface: on Linux it
// needs CAP_NET_ADMIN (root has it), on Windows an elevated process.
bool canCreateTunnel();
