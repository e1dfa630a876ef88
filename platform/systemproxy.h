#pragma once

#include <QString>

// The current user's system proxy setting, as three values: an enable flag,
// the server as "host:port" (every protocol) or per protocol as
// "http=host:port;https=host:port", and the bypass list joined with ';'. An empty
// server or bypass text means the value is absent; writing an empty text
// removes it, so what the user never had stays absent.
namespace SystemProxy {

uint readEnable();
QString readServer();
QString readBypass();

void writeEnable(uint enable);
void writeServer(const QString &server);
void writeBypass(const QString &bypass);

// Makes running programs pick up the new values.
void refresh();

} // namespace SystemProxy
