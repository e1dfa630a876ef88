#pragma once

class QString;

namespace StderrCapture {
// Points the process's standard error at path (appended, created if missing) for the
// rest of the run, so the core library's own output lands there. False leaves it as it was.
bool redirectTo(const QString &path);
}
