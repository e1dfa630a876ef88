#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The window and lantu-helper talk over a Unix socket in frames: a 4-byte
// big-endian length, then that many bytes of one JSON object. Every request and
// reply carries "v" (the protocol version); a request names its "op".
namespace HelperProtocol {

constexpr int kVersion = 1;
// Large enough for any document the window writes, small enough to refuse floods.
constexpr int kMaxFrame = 1 << 20;

// /run/lantu/helper.sock, or LANTU_HELPER_SOCKET where a test runs a helper of its own.
QString socketPath();

QByteArray frame(const QJsonObject &message);

enum class Take { Incomplete, Frame, Oversized };
// Takes one frame off the front of buffer when a whole one is there.
Take takeFrame(QByteArray &buffer, QByteArray *payload);

} // namespace HelperProtocol
