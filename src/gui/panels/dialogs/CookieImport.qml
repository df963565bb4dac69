// The cookie-import question: the first queued question, answered once. Every answer
// ("Import", "Don’t Import", Escape, the backdrop, the identity picked) is for the question
// that was on show, and only while it is still the first one.
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Dialogs

Modal {
    id: dialog
    objectName: "cookie-import"
    readonly property var shows: Dialogs.revision >= 0 ? Dialogs.cookieImport() : ({shown: false})

    wanted: shows.shown === true
    contentWidth: 380
    onDismissed: Dialogs.refuseImport(shows.question)

    ColumnLayout {
        objectName: "import-dialog"
        anchors.fill: parent
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                radius: 10
                color: Theme.fade(Theme.brand, 0.12)
                Image {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    sourceSize.width: 40
                    sourceSize.height: 40
                    source: Theme.icon("Person", Theme.brand)
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 4
                Text {
                    objectName: "import-title"
                    Layout.fillWidth: true
                    text: dialog.shows.title ?? ""
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: 600
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "import-count"
                    Layout.fillWidth: true
                    text: dialog.shows.count ?? ""
                    color: Theme.brand
                    font.pixelSize: 13
                    font.weight: 500
                }
            }
        }

        Text {
            objectName: "import-body"
            Layout.fillWidth: true
            text: dialog.shows.body ?? ""
            color: Theme.muted
            font.pixelSize: 13
            lineHeight: 1.5
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            visible: dialog.shows.chooser === true
            Text {
                Layout.fillWidth: true
                text: Texts.t("import.identity")
                color: Theme.text
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
            Rectangle {
                id: chooser
                objectName: "import-identity"
                implicitHeight: 28
                implicitWidth: chosen.implicitWidth + 12 + 5 + 20
                radius: 8
                color: Theme.fade(Theme.text, chooserMouse.containsMouse ? 0.1 : 0.06)
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: Texts.t("import.identity")
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    spacing: 5
                    Text {
                        id: chosen
                        objectName: "import-identity-label"
                        text: dialog.shows.identity ?? ""
                        color: Theme.text
                        font.pixelSize: 13
                        font.weight: 500
                        wrapMode: Text.NoWrap
                    }
                    Image {
                        Layout.preferredWidth: 12
                        Layout.preferredHeight: 12
                        sourceSize.width: 24
                        sourceSize.height: 24
                        source: Theme.icon("ChevronDown", Theme.muted)
                    }
                }
                MouseArea {
                    id: chooserMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: identities.popup(chooser, 0, chooser.height + 4)
                }
                MenuPanel {
                    id: identities
                    objectName: "identities"
                    // The entries made when it last opened; held so that they live as long as the menu.
                    property var made: []
                    onAboutToShow: {
                        while (identities.count > 0) identities.takeItem(0)
                        for (const old of identities.made) old.destroy()
                        const made = []
                        const labels = dialog.shows.identities ?? []
                        for (let i = 0; i < labels.length; ++i) {
                            const item = identity.createObject(null, {index: i, text: labels[i]}) as MenuEntry
                            made.push(item)
                            identities.addItem(item)
                        }
                        identities.made = made
                    }
                    Component {
                        id: identity
                        MenuEntry {
                            property int index: 0
                            objectName: "identity-" + index
                            checkable: true
                            checked: index === dialog.shows.profile
                            onTriggered: Dialogs.chooseIdentity(dialog.shows.question, index)
                        }
                    }
                }
            }
        }

        Text {
            objectName: "import-timeout"
            Layout.fillWidth: true
            text: Texts.t("import.timeout")
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            DialogButton {
                objectName: "import-cancel"
                text: Texts.t("import.cancel")
                onClicked: Dialogs.refuseImport(dialog.shows.question)
            }
            DialogButton {
                objectName: "import-ok"
                primary: true
                text: Texts.t("import.ok")
                onClicked: Dialogs.allowImport(dialog.shows.question)
            }
        }
    }
}
