// The effect on MLT's native service "tessivane" as a Shotcut video filter: one rectangle
// property in the profile's pixels, drawn on the video with handles, and the angle in degrees,
// positive clockwise as Shotcut's own rotations turn, on its panel and its keyframe curve.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    objectName: 'tessivaneRotate'
    name: qsTr('Rotate Rectangle (Tessivane Turn)')
    keywords: qsTr('rotate turn spin angle rectangle region', 'search keywords for the Rotate Rectangle video filter') + ' rotate turn tessivane'
    mlt_service: 'tessivane'
    qml: 'ui.qml'
    vui: 'vui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['rect', 'angle']
        parameters: [
            Parameter {
                name: qsTr('Rectangle')
                property: 'rect'
                isRectangle: true
            },
            Parameter {
                name: qsTr('Angle')
                property: 'angle'
                isCurve: true
                minimum: -360
                maximum: 360
            }
        ]
    }
}
