// The window's edges and corners: a press there lets the window system resize the window.
import QtQuick

Item {
    id: edges
    // How far into the window an edge reaches; corners reach twice as far along the edges.
    property real grip: 5
    // Pressed at the edges (Qt.Edges) given.
    signal resize(int edges)

    component Grip: MouseArea {
        width: 10
        height: 10
    }

    Grip {
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom; topMargin: 10; bottomMargin: 10 }
        width: edges.grip
        cursorShape: Qt.SizeHorCursor
        onPressed: edges.resize(Qt.LeftEdge)
    }
    Grip {
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom; topMargin: 10; bottomMargin: 10 }
        width: edges.grip
        cursorShape: Qt.SizeHorCursor
        onPressed: edges.resize(Qt.RightEdge)
    }
    Grip {
        anchors { top: parent.top; left: parent.left; right: parent.right; leftMargin: 10; rightMargin: 10 }
        height: edges.grip
        cursorShape: Qt.SizeVerCursor
        onPressed: edges.resize(Qt.TopEdge)
    }
    Grip {
        anchors { bottom: parent.bottom; left: parent.left; right: parent.right; leftMargin: 10; rightMargin: 10 }
        height: edges.grip
        cursorShape: Qt.SizeVerCursor
        onPressed: edges.resize(Qt.BottomEdge)
    }
    Grip {
        anchors { left: parent.left; top: parent.top }
        cursorShape: Qt.SizeFDiagCursor
        onPressed: edges.resize(Qt.LeftEdge | Qt.TopEdge)
    }
    Grip {
        anchors { right: parent.right; bottom: parent.bottom }
        cursorShape: Qt.SizeFDiagCursor
        onPressed: edges.resize(Qt.RightEdge | Qt.BottomEdge)
    }
    Grip {
        anchors { right: parent.right; top: parent.top }
        cursorShape: Qt.SizeBDiagCursor
        onPressed: edges.resize(Qt.RightEdge | Qt.TopEdge)
    }
    Grip {
        anchors { left: parent.left; bottom: parent.bottom }
        cursorShape: Qt.SizeBDiagCursor
        onPressed: edges.resize(Qt.LeftEdge | Qt.BottomEdge)
    }
}
