#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Process-wide message handler: every qDebug/qInfo/qWarning/qCritical/qFatal
// becomes one line "<local ISO date-time> <text>" appended to
// <temp dir>/tarn_diag.log. Nothing goes to the console.
void tarnMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
