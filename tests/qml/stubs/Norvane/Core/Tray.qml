pragma Singleton
import QtQuick

QtObject {
    signal showWindowRequested()
}
