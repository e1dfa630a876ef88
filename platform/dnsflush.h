#pragma once

// Asks the operating system to forget its cached DNS answers, so names resolved
// before the tunnel came up are looked up again through it. Fire and forget: the
// program runs detached and its outcome is not looked at.
namespace platform {

void flushDnsCache();

} // namespace platform
