// Shown while downloads are held on a metered network, with a button that lets them run.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Pages.Downloads

Rectangle {
    id: notice
    objectName: "metered"
    implicitHeight: row.implicitHeight + 20
    radius: 10
    color: Theme.fade(Theme.brand, 0.10)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        anchors.rightMargin: 10
        anchors.leftMargin: 14
        spacing: 12

        Image {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            sourceSize.width: 36
            sourceSize.height: 36
            source: Theme.icon("Bars", Theme.brand)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Text {
                Layout.fillWidth: true
                text: Texts.t("downloads.metered.title")
                color: Theme.text
                font.pixelSize: 13
                font.weight: 600
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: Texts.t("downloads.metered.hint")
                color: Theme.muted
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }
        Rectangle {
            objectName: "metered-anyway"
            implicitWidth: anyway.implicitWidth + 24
            implicitHeight: 28
            radius: 8
            color: mouse.containsMouse ? Theme.accentHover : Theme.brand
            Text {
                id: anyway
                anchors.centerIn: parent
                text: Texts.t("downloads.metered.anyway")
                color: "white"
                font.pixelSize: 12
                font.weight: 500
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: DownloadsLogic.downloadAnyway()
            }
            Accessible.role: Accessible.Button
            Accessible.name: anyway.text
        }
    }
}
