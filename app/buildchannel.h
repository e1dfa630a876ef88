#pragma once

#include <QString>

namespace BuildChannel {
// "test" when the first line of <dataDir>/build_channel.txt, trimmed and lower-cased,
// is exactly "test"; "release" for anything else, an empty file or no file.
QString read(const QString &dataDir);

// "澜途 测试版" for the test channel, "澜途" otherwise: window title, organisation and
// application name.
QString displayName(const QString &channel);
}
