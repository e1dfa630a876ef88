/*
 * Decides whether an engine document may run and points its rule sets at the helper's own files.
 * check() allows only known top-level sections, demands a tun inbound, and hands the document to
 * walk(), which descends through objects and arrays and stops at the first key that names a file.
 * Each rule set is then matched by file name and walked separately. All along the chain an empty
 * string means no objection, and any text is the reason for refusal.
 */
#include "helper/documentcheck.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QStringList>

namespace {

// A list of what is allowed: a section the engine knows but this set lacks is refused. Before
// adding one, make sure namesAFile() covers its file keys.
const QSet<QString> kTopLevel = {QStringLiteral("log"), QStringLiteral("dns"), QStringLiteral("inbounds"),
                                 QStringLiteral("outbounds"), QStringLiteral("endpoints"), QStringLiteral("route")};
const QSet<QString> kRuleSetFiles = {QStringLiteral("geoip-cn.srs"), QStringLiteral("geosite-cn.srs")};

// Keys through which the engine opens files, runs scripts or keeps state on disk.
bool namesAFile(const QString &key)
{
    static const QSet<QString> exact = {QStringLiteral("path"), QStringLiteral("output"), QStringLiteral("directory"),
                                        QStringLiteral("external_ui"), QStringLiteral("cache_file"),
                                        QStringLiteral("working_directory")};
    // The suffixes catch whole families, such as certificate_path and key_path, without listing
    // each key.
    return exact.contains(key) || key.endsWith(QLatin1String("_path")) || key.endsWith(QLatin1String("_file"));
}

// parent is the key under which this value sits: a transport's "path" is a URL path.
QString walk(const QJsonValue &value, const QString &where, const QString &parent = QString())
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString here = where + QLatin1Char('.') + it.key();
            const bool urlPath = parent == QLatin1String("transport") && it.key() == QLatin1String("path");
            if (namesAFile(it.key()) && !urlPath)
                return QStringLiteral("file reference not allowed at %1").arg(here);
            if (const QString bad = walk(it.value(), here, it.key()); !bad.isEmpty())
                return bad;
        }
    } else if (value.isArray()) {
        // An array passes its own parent key down, so objects inside it are judged as if they sat
        // directly under that key.
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i)
            if (const QString bad = walk(array.at(i), QStringLiteral("%1[%2]").arg(where).arg(i), parent); !bad.isEmpty())
                return bad;
    }
    return QString();
}

} // namespace

namespace DocumentCheck {

QString check(QJsonObject &doc, const QString &ruleSetDir)
{
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (!kTopLevel.contains(it.key()))
            return QStringLiteral("section not allowed: %1").arg(it.key());

    bool tun = false;
    for (const QJsonValue &inbound : doc.value(QStringLiteral("inbounds")).toArray())
        tun = tun || inbound.toObject().value(QStringLiteral("type")).toString() == QLatin1String("tun");
    if (!tun)
        return QStringLiteral("no tun inbound: the helper runs only the system tunnel");

    // Rule sets are taken out before the walk, checked, and put back with our paths.
    QJsonObject route = doc.value(QStringLiteral("route")).toObject();
    // A rule_set that is missing or not an array reads as empty, and the key then stays removed.
    // The document changes from here on even if it is refused later, so a caller must not use it
    // after a refusal.
    QJsonArray ruleSets = route.value(QStringLiteral("rule_set")).toArray();
    route.remove(QStringLiteral("rule_set"));
    doc.insert(QStringLiteral("route"), route);
    if (const QString bad = walk(doc, QStringLiteral("document")); !bad.isEmpty())
        return bad;

    for (int i = 0; i < ruleSets.size(); ++i) {
        QJsonObject set = ruleSets.at(i).toObject();
        const QString type = set.value(QStringLiteral("type")).toString();
        // Only the last part of the path counts: with ruleSetDir /usr/lib/lantu,
        // /home/me/geoip-cn.srs becomes /usr/lib/lantu/geoip-cn.srs below.
        const QString name = QFileInfo(set.value(QStringLiteral("path")).toString()).fileName();
        if (type != QLatin1String("local") || !kRuleSetFiles.contains(name))
            return QStringLiteral("rule set %1 must be a local copy of one of ours").arg(i);
        set.remove(QStringLiteral("path"));
        if (const QString bad = walk(set, QStringLiteral("route.rule_set[%1]").arg(i)); !bad.isEmpty())
            return bad;
        set.insert(QStringLiteral("path"), ruleSetDir + QLatin1Char('/') + name);
        ruleSets.replace(i, set);
    }
    if (!ruleSets.isEmpty()) {
        route.insert(QStringLiteral("rule_set"), ruleSets);
        doc.insert(QStringLiteral("route"), route);
    }
    return QString();
}

} // namespace DocumentCheck
