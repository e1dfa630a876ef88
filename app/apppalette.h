#pragma once

class SettingsManager;

namespace AppPalette {
// Installs the application palette for the stored theme. A theme signal raised while
// the palette is being installed returns at once.
void apply(const SettingsManager *settings);
}
