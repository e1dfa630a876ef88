import QtQuick

// The colour set of both looks; every colour is a binding on `dark`, so a
// theme change recolours everything that reads it.
QtObject {
    property bool dark: true

    readonly property color bg: dark ? "#0E1117" : "#E6E8EB"
    readonly property color surface: dark ? "#161B22" : "#F3F4F6"
    readonly property color surface2: dark ? "#1C2330" : "#FFFFFF"
    readonly property color card: surface2
    readonly property color muted: dark ? "#222B3A" : "#E2E5E9"
    readonly property color inputBg: dark ? "#141A24" : "#ECEEF1"
    readonly property color border: dark ? "#2A323F" : "#D3D7DD"
    readonly property color text: dark ? "#E6EDF3" : "#1F2329"
    readonly property color textDim: dark ? "#8B949E" : "#6B7280"
    readonly property color success: dark ? "#22C55E" : "#16A34A"
    readonly property color danger: dark ? "#FF5C7A" : "#DC2626"
    readonly property color warning: dark ? "#FFB020" : "#D97706"

    readonly property color accent: "#4F8CFF"
    readonly property color accent2: "#7C6BFF"
    readonly property int radius: 14
    readonly property int radiusSmall: 9
    readonly property int pad: 20
}
