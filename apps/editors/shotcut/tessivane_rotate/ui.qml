// The Rotate Rectangle panel: the angle in degrees, the rectangle in the profile's pixels, the
// fill colour and the two options. The rectangle can also be dragged on the video (vui.qml).
// The rectangle is written as it is typed or dragged, in whole pixels, and never recomputed from
// other units, so what is read back is what was set.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut
import 'Rotate.js' as Rotate

Item {
    property bool blockUpdate: true
    property var presetParameters: [Rotate.rectProperty, Rotate.angleProperty, 'fill_colour', 'outside', 'confine']
    // The middle of the frame: nothing changes until the angle does.
    property rect defaultRect: Qt.rect(Math.round(profile.width / 4), Math.round(profile.height / 4), Math.round(profile.width / 2), Math.round(profile.height / 2))

    function at() {
        return Rotate.position(filter, producer);
    }

    function isSimpleKeyframesActive() {
        var p = at();
        return p <= 0 || (p >= filter.animateIn - 1 && p <= filter.duration - filter.animateOut) || p >= filter.duration - 1;
    }

    function setControls() {
        var p = at();
        var enabled = isSimpleKeyframesActive();
        blockUpdate = true;
        angleSlider.value = filter.getDouble(Rotate.angleProperty, p);
        angleKeyframesButton.checked = filter.keyframeCount(Rotate.angleProperty) > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        var rect = Rotate.rectAt(filter, p);
        rectX.value = rect.x;
        rectY.value = rect.y;
        rectW.value = rect.width;
        rectH.value = rect.height;
        rectKeyframesButton.checked = filter.keyframeCount(Rotate.rectProperty) > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        colourPicker.value = filter.get('fill_colour');
        outsideCheckBox.checked = filter.get('outside') === '1';
        confineCheckBox.checked = filter.get('confine') === '1';
        angleSlider.enabled = rectX.enabled = rectY.enabled = rectW.enabled = rectH.enabled = enabled;
        blockUpdate = false;
    }

    function setRectFromControls() {
        if (blockUpdate)
            return ;

        Rotate.setValue(filter, Rotate.rectProperty, Qt.rect(Math.round(rectX.value), Math.round(rectY.value), Math.round(rectW.value), Math.round(rectH.value)), at());
    }

    function updateSimpleKeyframes() {
        Rotate.applySimple(filter, Rotate.rectProperty);
        Rotate.applySimple(filter, Rotate.angleProperty);
    }

    width: 400
    height: 250
    Component.onCompleted: {
        if (filter.isNew) {
            // Every property is set, so the user's saved Tessivane settings never reach a
            // project; the angle and the start and end angles start at no turn.
            filter.set(Rotate.rectProperty, defaultRect);
            filter.set(Rotate.angleProperty, 0);
            filter.set('fill_colour', '#000000');
            filter.set('outside', 0);
            filter.set('confine', 0);
            filter.set('start_angle', 0);
            filter.set('end_angle', 0);
            filter.set('span', 0);
            filter.set('saved', 0);
            filter.savePreset(presetParameters);
        }
        Rotate.keepSimple(filter, Rotate.rectProperty);
        Rotate.keepSimple(filter, Rotate.angleProperty);
        setControls();
    }

    GridLayout {
        columns: 4
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: presetParameters
            Layout.columnSpan: 3
            onBeforePresetLoaded: {
                filter.resetProperty(Rotate.rectProperty);
                filter.resetProperty(Rotate.angleProperty);
            }
            onPresetSelected: {
                Rotate.keepSimple(filter, Rotate.rectProperty);
                Rotate.keepSimple(filter, Rotate.angleProperty);
                setControls();
            }
        }

        Label {
            text: qsTr('Angle')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: angleSlider

            minimumValue: -360
            maximumValue: 360
            decimals: 1
            spinnerWidth: 110
            suffix: qsTr(' deg', 'degrees')
            onValueChanged: {
                if (!blockUpdate)
                    Rotate.setValue(filter, Rotate.angleProperty, value, at());
            }
        }

        Shotcut.UndoButton {
            onClicked: angleSlider.value = 0
        }

        Shotcut.KeyframesButton {
            id: angleKeyframesButton

            onToggled: {
                Rotate.setKeyframes(filter, Rotate.angleProperty, checked, at());
                setControls();
            }
        }

        Label {
            text: qsTr('Position')
            Layout.alignment: Qt.AlignRight
        }

        RowLayout {
            Shotcut.DoubleSpinBox {
                id: rectX

                Layout.minimumWidth: 100
                horizontalAlignment: Qt.AlignRight
                decimals: 0
                stepSize: 1
                from: -1e+09
                to: 1e+09
                onValueModified: setRectFromControls()
            }

            Label {
                text: ','
                Layout.minimumWidth: 20
                horizontalAlignment: Qt.AlignHCenter
            }

            Shotcut.DoubleSpinBox {
                id: rectY

                Layout.minimumWidth: 100
                horizontalAlignment: Qt.AlignRight
                decimals: 0
                stepSize: 1
                from: -1e+09
                to: 1e+09
                onValueModified: setRectFromControls()
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                rectX.value = defaultRect.x;
                rectY.value = defaultRect.y;
                setRectFromControls();
            }
        }

        Shotcut.KeyframesButton {
            id: rectKeyframesButton

            Layout.rowSpan: 2
            onToggled: {
                Rotate.setKeyframes(filter, Rotate.rectProperty, checked, at());
                setControls();
            }
        }

        Label {
            text: qsTr('Size')
            Layout.alignment: Qt.AlignRight
        }

        RowLayout {
            Shotcut.DoubleSpinBox {
                id: rectW

                Layout.minimumWidth: 100
                horizontalAlignment: Qt.AlignRight
                decimals: 0
                stepSize: 1
                from: 0
                to: 1e+09
                onValueModified: setRectFromControls()
            }

            Label {
                text: 'x'
                Layout.minimumWidth: 20
                horizontalAlignment: Qt.AlignHCenter
            }

            Shotcut.DoubleSpinBox {
                id: rectH

                Layout.minimumWidth: 100
                horizontalAlignment: Qt.AlignRight
                decimals: 0
                stepSize: 1
                from: 0
                to: 1e+09
                onValueModified: setRectFromControls()
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                rectW.value = defaultRect.width;
                rectH.value = defaultRect.height;
                setRectFromControls();
            }
        }

        Label {
            text: qsTr('Fill colour')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ColorPicker {
            id: colourPicker

            Layout.columnSpan: 2
            onValueChanged: {
                if (!blockUpdate)
                    filter.set('fill_colour', value);
            }
        }

        Shotcut.UndoButton {
            onClicked: colourPicker.value = '#000000'
        }

        Item {
            width: 1
        }

        CheckBox {
            id: outsideCheckBox

            Layout.columnSpan: 3
            text: qsTr('Fill outside the rectangle')
            onClicked: filter.set('outside', checked ? 1 : 0)
        }

        Item {
            width: 1
        }

        CheckBox {
            id: confineCheckBox

            Layout.columnSpan: 3
            text: qsTr('Confine to the rectangle')
            onClicked: filter.set('confine', checked ? 1 : 0)
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
