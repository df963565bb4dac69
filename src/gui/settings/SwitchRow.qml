// A row with a switch: the switch and a click on the row's text both flip it (toggled).
import QtQuick

LeadRow {
    id: row
    property bool checked
    signal toggled(bool on)

    onTextClicked: row.toggled(!row.checked)

    SettingsToggle {
        key: row.key
        label: row.title
        checked: row.checked
        onToggled: on => row.toggled(on)
    }
}
