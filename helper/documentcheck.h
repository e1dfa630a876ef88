#pragma once

#include <QJsonObject>
#include <QString>

// What the helper lets a window run as root: the system tunnel's document and
// nothing that makes the engine read or write a file the window chose. Rule-set
// files are the helper's own copies, whatever path the window wrote.
namespace DocumentCheck {

// Empty when the document may run; otherwise why not. On success the rule-set
// paths in doc point into ruleSetDir.
QString check(QJsonObject &doc, const QString &ruleSetDir);

} // namespace DocumentCheck
