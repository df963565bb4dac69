// An agent's row of the Skill view: its logo tile, its name with the skill's state, and the
// install button, laid out as a settings row.
import QtQuick
import Wendloft.Theme
import Wendloft.Settings

Item {
    id: row
    property AiTools ai
    property string agent
    property string name
    property string subtitle
    property string button
    property bool logo
    property bool filled
    property bool tinted

    objectName: "skill-row-" + agent
    width: parent ? parent.width : implicitWidth
    implicitWidth: 28 + tile.width + 12 + texts.implicitWidth + 16 + install.implicitWidth
    implicitHeight: Math.max(44, 20 + Math.max(texts.implicitHeight, install.implicitHeight, tile.height))

    AgentTile {
        id: tile
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        ai: row.ai
        agent: row.agent
        logo: row.logo
        filled: row.filled
        tinted: row.tinted
    }
    Column {
        id: texts
        x: tile.x + tile.width + 12
        width: Math.max(0, install.x - 16 - x)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "title"
            width: parent.width
            text: row.name
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "hint"
            width: parent.width
            text: row.subtitle
            textFormat: Text.PlainText
            color: Theme.muted
            font.pixelSize: 11
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
    }
    RowButton {
        id: install
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        key: "skill-" + row.agent
        text: row.button
        Accessible.name: row.button + " " + row.name
        onClicked: row.ai.install(row.agent)
    }
}
