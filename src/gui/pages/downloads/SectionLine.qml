// A section header of the list with its fading bulk actions.
import QtQuick
import Wendloft.TaskList
import Wendloft.Pages.Downloads

SectionHeader {
    id: section
    // The list line it shows: its key, title, count, section number and buttons.
    property EntryLine entry

    title: entry ? entry.title : ""
    count: entry ? entry.count : 0

    SectionActions {
        shown: section.entry !== null && DownloadsLogic.hover === section.entry.sec
        buttons: section.entry ? section.entry.buttons : []
        onClicked: (key) => { if (section.entry) DownloadsLogic.sectionAction(section.entry.key, key) }
    }
}
