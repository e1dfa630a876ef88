#include "app/popupsweep.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QVariant>

namespace PopupSweep {

void closeOpen(QObject *root)
{
    if (!root)
        return;
    QList<QObject *> stack{root};
    while (!stack.isEmpty()) {
        QObject *obj = stack.takeLast();
        const QObjectList children = obj->children();
        for (QObject *child : children) {
            const QMetaObject *mo = child->metaObject();
            if (mo->indexOfProperty("opened") >= 0 && mo->indexOfMethod("close()") >= 0
                && child->property("opened").toBool())
                QMetaObject::invokeMethod(child, "close");
            stack.append(child);
        }
    }
}

} // namespace PopupSweep
