// A page with no content yet: an icon on a gradient tile, the title with a "Coming Soon" tag,
// and a short text, centred.
import QtQuick
import Wendloft.Theme
import Wendloft.Components

Item {
    id: page
    property string icon
    property string title
    property string body

    Column {
        anchors.fill: parent
        anchors.topMargin: 52
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        anchors.bottomMargin: 40
        // The content centred in the space left.
        topPadding: Math.max(0, (height - content.height) / 2)

        Column {
            id: content
            width: parent.width
            spacing: 8

            Item {
                objectName: "soon-tile"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 88
                height: 88
                // Rounded 24, the gradient running down from the light teal to the dark one.
                Rectangle {
                    anchors.fill: parent
                    radius: 24
                    gradient: Gradient {
                        GradientStop { position: 0; color: "#6fd3c6" }
                        GradientStop { position: 1; color: "#2f7f86" }
                    }
                }
                Image {
                    anchors.centerIn: parent
                    width: 44
                    height: 44
                    sourceSize.width: 88
                    sourceSize.height: 88
                    source: page.icon !== "" ? Theme.icon(page.icon, "white") : ""
                }
            }
            Row {
                objectName: "soon-title-row"
                anchors.horizontalCenter: parent.horizontalCenter
                topPadding: 8
                spacing: 8
                Text {
                    objectName: "title"
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.title
                    color: Theme.text
                    font.pixelSize: 20
                    font.bold: true
                }
                Tag {
                    objectName: "soon"
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.t("page.soon")
                    textColor: Theme.accent
                    background: Theme.fade(Theme.accent, 0.12)
                }
            }
            Text {
                objectName: "body"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(420, content.width)
                horizontalAlignment: Text.AlignHCenter
                text: page.body
                color: Theme.muted
                font.pixelSize: 13
                lineHeight: 1.5
                wrapMode: Text.Wrap
            }
        }
    }
}
