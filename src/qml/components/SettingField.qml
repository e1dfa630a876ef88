import QtQuick
import QtQuick.Controls

// A labelled one-line entry of the settings page. What the user types is taken
// (accepted) on Enter or when the field loses focus, and only once check passes;
// otherwise the error shows and the stored value stays.
Column {
    id: row
    property var theme
    property string label
    property string value
    property string placeholder
    property var check: function (text) { return true }
    property string errorText
    property bool invalid: false
    signal accepted(string value)

    spacing: 4
    leftPadding: 12
    rightPadding: 12
    topPadding: 4
    bottomPadding: 6
    readonly property real innerWidth: width - leftPadding - rightPadding

    function commit() {
        var v = field.text.trim()
        if (v === row.value) {
            invalid = false
            return
        }
        invalid = !row.check(v)
        if (!invalid)
            row.accepted(v)
    }

    Text {
        width: row.innerWidth
        text: row.label
        color: row.theme.textDim
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    InputField {
        id: field
        objectName: "input"
        width: row.innerWidth
        height: 38
        theme: row.theme
        text: row.value
        placeholderText: row.placeholder
        font.pixelSize: 13
        Accessible.name: row.label
        onAccepted: row.commit()
        onActiveFocusChanged: if (!activeFocus) row.commit()
    }
    Text {
        objectName: "error"
        visible: row.invalid
        width: row.innerWidth
        text: row.errorText
        color: row.theme.danger
        font.pixelSize: 11
        wrapMode: Text.Wrap
    }
    // A value changed elsewhere replaces what is shown.
    onValueChanged: {
        field.text = value
        invalid = false
    }
}
