// The first-run wizard, the whole window while it shows: the step indicator in a top bar that
// moves the window, the current step, and Skip or Back with Next or Get Started.
import QtQuick
import QtQuick.Layouts
import Wendloft.Theme
import Wendloft.Components
import Wendloft.Panels.Welcome

Rectangle {
    id: wizard
    objectName: "welcome"
    // Dragging the top bar moves the window.
    signal move()
    onMove: if (Window.window) Window.window.startSystemMove()

    color: Theme.window

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            objectName: "welcome-top"
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            Layout.minimumHeight: 52
            DragHandler {
                target: null
                onActiveChanged: if (active) wizard.move()
            }
            Steps {
                anchors.centerIn: parent
                labels: WelcomeLogic.steps
                current: WelcomeLogic.step
            }
        }

        Flickable {
            id: body
            objectName: "welcome-body"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            contentWidth: width
            contentHeight: Math.max(height, page.implicitHeight)
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Item {
                width: body.width
                height: body.contentHeight
                Column {
                    id: page
                    anchors.centerIn: parent
                    width: Math.min(520, body.width - 64)
                    spacing: 20
                    FolderStep {
                        width: page.width
                        visible: WelcomeLogic.current === "welcome.step.folder"
                    }
                    ToolsStep {
                        width: page.width
                        visible: WelcomeLogic.current === "welcome.step.tools"
                    }
                    BrowserStep {
                        width: page.width
                        visible: WelcomeLogic.current !== "welcome.step.folder"
                                 && WelcomeLogic.current !== "welcome.step.tools"
                    }
                }
            }
        }

        // Skip or Back at the left, Next or Get Started at the right.
        Item {
            objectName: "welcome-bottom"
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 32
            Layout.rightMargin: 32
            Layout.bottomMargin: 28
            Layout.preferredHeight: 32
            Layout.minimumHeight: 32

            WizardButton {
                objectName: "welcome-skip"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: WelcomeLogic.first
                text: Texts.t("welcome.skip")
                onClicked: WelcomeLogic.skip()
            }
            WizardButton {
                objectName: "welcome-back"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: !WelcomeLogic.first
                text: Texts.t("welcome.back")
                onClicked: WelcomeLogic.back()
            }
            WizardButton {
                objectName: "welcome-next"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: !WelcomeLogic.last
                primary: true
                text: Texts.t("welcome.next")
                onClicked: WelcomeLogic.next()
            }
            WizardButton {
                objectName: "welcome-done"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: WelcomeLogic.last
                primary: true
                text: Texts.t("welcome.done")
                onClicked: WelcomeLogic.getStarted()
            }
        }
    }
}
