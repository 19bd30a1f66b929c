// The Tessivane filter (frei0r.tessivane) as a Shotcut video filter. The rectangle is the
// filter's four edges; they keep their keyframes together as one "Rectangle" row.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    objectName: 'tessivaneTurn'
    name: qsTr('Tessivane Turn')
    keywords: qsTr('rotate turn spin angle rectangle region', 'search keywords for the Tessivane Turn video filter') + ' tessivane turn'
    mlt_service: 'frei0r.tessivane'
    qml: 'ui.qml'
    vui: 'vui.qml'
    // Kept for projects made with it: the filter on the native service (tessivane_rotate/)
    // takes its place in the list.
    isHidden: true

    keyframes {
        allowAnimateIn: false
        allowAnimateOut: false
        parameters: [
            Parameter {
                name: qsTr('Angle')
                property: 'start angle'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Rectangle')
                property: 'left'
                gangedProperties: ['top', 'right', 'bottom']
            }
        ]
    }
}
