#pragma once

class QObject;

namespace PopupSweep {
// Closes every open dialog, drawer, menu or popup below root: any descendant whose
// meta-object has an "opened" property and a close() method, and whose "opened" is true.
void closeOpen(QObject *root);
}
