// Pasted share links: every line is either a node or a failure with a
// reason, a node has a known protocol, a host and a port in range, and the
// imported profiles survive a save and a reload whole.

#include "catalogue/servermodel.h"
#include "catalogue/sharelink.h"
#include "fuzztarget.h"
#include "profilecompare.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

// Parses the pasted text directly with ShareLink::parseText, then imports the same text through
// ServerModel::importLinks and requires both to agree on the number of nodes. The batch is checked
// on its own first, and a one-line input also goes through ShareLink::parse. The imported rows are
// then compared with those a second model loads from disk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const ShareLink::Batch batch = ShareLink::parseText(text);

    // Nodes and failures share one limit: a batch of kMaxLinks nodes may still carry one failure,
    // but not two.
    FUZZ_CHECK(batch.nodes.size() + batch.failures.size() <= ShareLink::kMaxLinks + 1, "too many results");
    // Starting at 0 makes line numbers begin at 1. The strict comparison allows one failure per
    // line: 2 then 5 passes, 5 then 5 does not.
    int lastLine = 0;
    for (const ShareLink::Failure &f : batch.failures) {
        FUZZ_CHECK(f.line > lastLine && !f.reason.isEmpty(), "failure at line %d without order or reason", f.line);
        lastLine = f.line;
    }
    static const QStringList protocols = {"vmess", "vless", "trojan", "shadowsocks", "hysteria2", "wireguard"};
    for (const QJsonObject &node : batch.nodes) {
        const QString protocol = node.value(QLatin1String("protocol")).toString();
        FUZZ_CHECK(protocols.contains(protocol), "unknown protocol %s", qUtf8Printable(protocol));
        FUZZ_CHECK(!node.value(QLatin1String("host")).toString().isEmpty(), "a node without a host");
        // A missing port, or one stored as a string, reads as -1 and so fails the range check too.
        const int port = node.value(QLatin1String("port")).toInt(-1);
        FUZZ_CHECK(port >= 1 && port <= 65535, "port %d", port);
    }
    // One plain line is one result, whichever way it is parsed.
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) && text.contains(QLatin1String("://"))
        && text.size() <= ShareLink::kMaxTextLength && !text.trimmed().isEmpty()) {
        QString reason;
        const bool good = !ShareLink::parse(text.trimmed(), &reason).isEmpty();
        // An accepted link must give one node and not one failure, a refused link the reverse.
        FUZZ_CHECK(good == (batch.nodes.size() == 1) && good != (batch.failures.size() == 1),
                   "one link gave %d nodes and %d failures", int(batch.nodes.size()), int(batch.failures.size()));
    }

    // Rows saved by the previous input would otherwise load into the model and push its count
    // above the number imported.
    QDir(QStringLiteral("data")).removeRecursively();
    ServerModel model;
    const int imported = model.importLinks(text).value(QStringLiteral("imported")).toInt();
    FUZZ_CHECK(imported == batch.nodes.size() && model.count() == imported, "%d of %d links imported", imported,
               int(batch.nodes.size()));
    // Built while the first model is still alive, so it finds only what the import itself has
    // already written.
    const ServerModel reloaded;
    FUZZ_CHECK(reloaded.count() == model.count(), "%d rows saved, %d loaded", model.count(), reloaded.count());
    for (int row = 0; row < model.count(); ++row) {
        FUZZ_CHECK(!model.servers().at(row).fromSubscription, "a pasted link counts as a service node");
        FUZZ_CHECK(sameProfile(model.servers().at(row), reloaded.servers().at(row)), "row %d changed on reload", row);
    }
    return 0;
}
