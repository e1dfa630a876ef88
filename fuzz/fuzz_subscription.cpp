// A service delivery merged into a catalogue that holds one profile of the
// user's, then saved and loaded by a new model: the rows, every field of
// them, survive the round trip.

#include "catalogue/servermodel.h"
#include "fuzztarget.h"
#include "profilecompare.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

namespace {

// Starts from an empty data directory, imports one WireGuard profile as the user's own and then
// merges the input as a subscription. The user's profile must stay at row 0 with the delivered
// nodes after it, and a second model must load the same rows from disk.
const QString kConf = QStringLiteral("[Interface]\nPrivateKey = cHJpdmF0ZQ==\nAddress = 10.9.0.2/32\n"
                                     "[Peer]\nPublicKey = cHVibGlj\nEndpoint = 127.0.0.1:51820\n");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QDir(QStringLiteral("data")).removeRecursively();
    ServerModel model;
    FUZZ_CHECK(model.importConfigText(kConf, QStringLiteral("mine")), "the user's profile was not imported");

    const QString delivery = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const int added = model.importSubscription(delivery);
    // Nothing usable in the delivery means 0 added and one row left; a negative result is not
    // accepted.
    FUZZ_CHECK(added >= 0 && model.count() == 1 + added, "count %d after adding %d", model.count(), added);
    FUZZ_CHECK(!model.servers().at(0).fromSubscription && model.servers().at(0).name == QLatin1String("mine"),
               "the user's profile did not stay first");
    // Row 0 is the user's profile, so the service nodes begin at row 1.
    for (int row = 1; row < model.count(); ++row) {
        const ServerProfile &p = model.servers().at(row);
        // Either a host or a private key is enough for a node to be kept; one with neither must
        // not reach the catalogue.
        FUZZ_CHECK(p.fromSubscription && !p.id.isEmpty() && !(p.host.isEmpty() && p.privateKey.isEmpty()),
                   "row %d is not a usable service node", row);
        // Without a host the endpoint must be empty too. With host "node" it has to begin "node:".
        FUZZ_CHECK(p.host.isEmpty() ? p.endpoint.isEmpty() : p.endpoint.startsWith(p.host + QLatin1Char(':')),
                   "row %d endpoint does not follow its host", row);
    }

    const ServerModel reloaded;
    FUZZ_CHECK(reloaded.count() == model.count(), "%d rows saved, %d loaded", model.count(), reloaded.count());
    // Starts at row 0 again, because the user's profile has to survive the save as well.
    for (int row = 0; row < model.count(); ++row)
        FUZZ_CHECK(sameProfile(model.servers().at(row), reloaded.servers().at(row)), "row %d changed on reload", row);
    return 0;
}
