#pragma once

#include <QString>

// Measures the round trip to one host with the system ping program. Blocking: run it
// on a worker thread.
class LatencyProbe
{
public:
    // Milliseconds (at least 1) or -1 when there was no reply, no program or no answer in time.
    static int measure(const QString &host);

    // Reads the first time field of ping output: "=23ms", "<1ms", "time=0.045 ms",
    // "Average = 12ms". A reply under one millisecond counts as 1; no match gives -1.
    static int readLatency(const QString &output);
};
