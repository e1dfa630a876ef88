// A hostile servers.json: an array loads as that many profiles; anything
// else leaves an empty catalogue, and the file is kept aside byte for byte
// before the next save replaces it.

#include "catalogue/servermodel.h"
#include "fuzztarget.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

namespace {

// Stores the input as data/servers.json, lets a ServerModel load it, then imports one small
// WireGuard profile to make the model save. A separate JSON parse of the same bytes sets the
// expected row count and decides whether a copy must have been set aside. The copies are therefore
// listed only after the import.
const QString kConf = QStringLiteral("[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.9.0.2/32\n"
                                     "[Peer]\nPublicKey = cHVibGlj\nEndpoint = 127.0.0.1:51820\n");

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty, the same as an empty file.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QDir dir(QStringLiteral("data"));
    // Clears copies set aside for earlier inputs as well, which the count below would include. The
    // directory must then be made again, because QFile does not create one.
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    {
        // The inner scope closes the file, so the bytes are flushed before the model reads them.
        QFile f(QStringLiteral("data/servers.json"));
        FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(), "cannot write the input");
    }

    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // Elements count whatever their kind: [1, null, {}] must load as three profiles, while an
    // object or broken text expects none.
    const int stored = doc.isArray() ? int(doc.array().size()) : 0;
    ServerModel model;
    FUZZ_CHECK(model.count() == stored, "%d profiles loaded from an array of %d", model.count(), stored);

    // A change saves.
    FUZZ_CHECK(model.importConfigText(kConf, QStringLiteral("mine")), "import failed");
    const QStringList aside = dir.entryList({QStringLiteral("servers.json.unreadable-*")}, QDir::Files);
    // An empty file is not valid JSON, but it holds nothing worth keeping, so no copy is expected.
    if (doc.isArray() || bytes.isEmpty()) {
        FUZZ_CHECK(aside.isEmpty(), "a readable file was set aside");
    } else {
        FUZZ_CHECK(aside.size() == 1, "%d copies set aside", int(aside.size()));
        // The input is not empty in this branch, so a copy that failed to open cannot pass as
        // equal.
        FUZZ_CHECK(readAll(dir.filePath(aside.at(0))) == bytes, "the copy set aside differs from the file");
    }

    const QJsonDocument saved = QJsonDocument::fromJson(readAll(QStringLiteral("data/servers.json")));
    FUZZ_CHECK(saved.isArray() && saved.array().size() == stored + 1, "the saved file is not the catalogue");
    const ServerModel reloaded;
    FUZZ_CHECK(reloaded.count() == stored + 1, "reload gave %d rows", reloaded.count());
    return 0;
}
