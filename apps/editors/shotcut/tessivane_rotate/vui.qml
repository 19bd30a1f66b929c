// The Rotate Rectangle's rectangle on the video: drag a handle to resize it, or Shift and drag
// inside it to move it; Ctrl and the mouse wheel turn the angle, as Shotcut's own rotation
// does. With keyframes on, a drag sets a keyframe at the playhead.
import QtQuick 2.12
import Shotcut.Controls 1.0 as Shotcut
import 'Rotate.js' as Rotate

Shotcut.VuiBase {
    property real zoom: (video.zoom > 0) ? video.zoom : 1
    property rect filterRect: Qt.rect(-1, -1, -1, -1)
    property bool blockUpdate: false

    function setRectangleControl() {
        if (blockUpdate)
            return ;

        var rect = Rotate.rectAt(filter, Rotate.position(filter, producer));
        if (filterRect !== rect) {
            filterRect = rect;
            rectangle.setHandles(filterRect);
        }
    }

    function updateFilter() {
        blockUpdate = true;
        var rect = rectangle.rectangle;
        filterRect = Qt.rect(Math.round(rect.x / rectangle.widthScale), Math.round(rect.y / rectangle.heightScale), Math.round(rect.width / rectangle.widthScale), Math.round(rect.height / rectangle.heightScale));
        Rotate.setValue(filter, Rotate.rectProperty, filterRect, Rotate.position(filter, producer));
        blockUpdate = false;
    }

    Component.onCompleted: {
        application.showStatusMessage(qsTr('Click in rectangle + hold Shift to drag; Ctrl + wheel turns'));
        setRectangleControl();
    }

    Flickable {
        anchors.fill: parent
        interactive: false
        clip: true
        contentWidth: video.rect.width * zoom
        contentHeight: video.rect.height * zoom
        contentX: video.offset.x
        contentY: video.offset.y

        Item {
            id: videoItem

            x: video.rect.x
            y: video.rect.y
            width: video.rect.width
            height: video.rect.height
            scale: zoom

            Shotcut.RectangleControl {
                id: rectangle

                widthScale: video.rect.width / profile.width
                heightScale: video.rect.height / profile.height
                handleSize: Math.max(Math.round(8 / zoom), 4)
                borderSize: Math.max(Math.round(1.33 / zoom), 1)
                onWidthScaleChanged: setHandles(filterRect)
                onHeightScaleChanged: setHandles(filterRect)
                onRectChanged: updateFilter()
            }
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            onWheel: {
                if (!(wheel.modifiers & Qt.ControlModifier)) {
                    wheel.accepted = false;
                    return ;
                }
                var at = Rotate.position(filter, producer);
                // Five degrees a notch, turning as Shotcut's own rotation turns.
                var angle = filter.getDouble(Rotate.angleProperty, at) - wheel.angleDelta.y / 120 * 5;
                Rotate.setValue(filter, Rotate.angleProperty, angle, at);
            }
        }
    }

    Connections {
        function onChanged() {
            setRectangleControl();
            videoItem.enabled = filter.get('disable') !== '1';
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setRectangleControl();
        }

        target: producer
    }
}
