// An agent's row of the Skill view: its logo tile, its name with the skill's state, and the
// install button, laid out as a settings row.
import QtQuick
import Wendloft.Theme
import Wendloft.Settings

Item {
    id: row
    property AiTools ai
    property var agent: ({})

    objectName: "skill-row-" + agent.id
    width: parent ? parent.width : implicitWidth
    implicitWidth: 28 + tile.width + 12 + texts.implicitWidth + 16 + install.implicitWidth
    implicitHeight: Math.max(44, 20 + Math.max(texts.implicitHeight, install.implicitHeight, tile.height))

    AgentTile {
        id: tile
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        ai: row.ai
        agent: row.agent.id
        logo: row.agent.logo
        filled: row.agent.filled
        tinted: row.agent.tinted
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
            text: row.agent.name
            textFormat: Text.PlainText
            color: Theme.text
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "hint"
            width: parent.width
            text: row.agent.subtitle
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
        key: "skill-" + row.agent.id
        text: row.agent.button
        Accessible.name: row.agent.button + " " + row.agent.name
        onClicked: row.ai.install(row.agent.id)
    }
}
