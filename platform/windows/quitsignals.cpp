#include "platform/quitsignals.h"

namespace QuitSignals {

// A windowed process gets no console signals; quitting comes from the window or the tray.
void install(QObject *)
{
}

} // namespace QuitSignals
