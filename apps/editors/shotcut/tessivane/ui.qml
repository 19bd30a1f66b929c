// The Tessivane Turn filter's panel: the angle, the rectangle in the profile's pixels, the fill
// colour and the two options. The rectangle can also be dragged on the video (vui.qml).
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut
import 'Turn.js' as Turn

Item {
    property bool blockUpdate: true
    property var presetParameters: [Turn.angleProperty].concat(Turn.edgeProperties).concat(['fill colour', 'outside', 'confine'])

    function setControls() {
        var at = Turn.position(filter, producer);
        blockUpdate = true;
        angleSlider.value = Turn.angleOfValue(filter.getDouble(Turn.angleProperty, at));
        angleKeyframesButton.checked = filter.keyframeCount(Turn.angleProperty) > 0;
        var rect = Turn.rectAt(filter, profile, at);
        rectX.value = rect.x;
        rectY.value = rect.y;
        rectW.value = rect.width;
        rectH.value = rect.height;
        rectKeyframesButton.checked = filter.keyframeCount('left') > 0;
        colourPicker.value = filter.get('fill colour');
        outsideCheckBox.checked = filter.getDouble('outside') >= 0.5;
        confineCheckBox.checked = filter.getDouble('confine') >= 0.5;
        blockUpdate = false;
    }

    function setRectFromControls() {
        if (blockUpdate)
            return ;

        Turn.setRect(filter, profile, Qt.rect(rectX.value, rectY.value, rectW.value, rectH.value), Turn.position(filter, producer));
    }

    width: 400
    height: 250
    Component.onCompleted: {
        if (filter.isNew) {
            // The effect's own defaults. The length stays 0, so each frame turns by the angle
            // its keyframes give it, and every parameter is set, so the user's saved Tessivane
            // settings never reach a project.
            filter.set('length', 0);
            filter.set('end angle', 0.5);
            filter.set(Turn.angleProperty, Turn.valueOfAngle(10));
            filter.set('left', 0);
            filter.set('top', 0);
            filter.set('right', 1);
            filter.set('bottom', 1);
            filter.set('fill colour', '#000000');
            filter.set('outside', 1);
            filter.set('confine', 0);
            filter.set('frame rate', 0);
            // Kdenlive's way to show degrees; here the start angle holds the angle.
            filter.set('turn', 0);
            filter.savePreset(presetParameters);
        }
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
                filter.resetProperty(Turn.angleProperty);
                for (var i in Turn.edgeProperties)
                    filter.resetProperty(Turn.edgeProperties[i]);
            }
            onPresetSelected: setControls()
        }

        Label {
            text: qsTr('Angle')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: angleSlider

            minimumValue: -360
            maximumValue: 360
            decimals: 0
            spinnerWidth: 110
            suffix: qsTr(' deg', 'degrees')
            onValueChanged: {
                if (!blockUpdate)
                    Turn.setValue(filter, Turn.angleProperty, Turn.valueOfAngle(Math.round(value)), Turn.position(filter, producer));
            }
        }

        Shotcut.UndoButton {
            onClicked: angleSlider.value = 10
        }

        Shotcut.KeyframesButton {
            id: angleKeyframesButton

            onToggled: {
                Turn.setKeyframes(filter, [Turn.angleProperty], checked, Turn.position(filter, producer));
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
                rectX.value = rectY.value = 0;
                setRectFromControls();
            }
        }

        Shotcut.KeyframesButton {
            id: rectKeyframesButton

            Layout.rowSpan: 2
            onToggled: {
                Turn.setKeyframes(filter, Turn.edgeProperties, checked, Turn.position(filter, producer));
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
                rectW.value = profile.width;
                rectH.value = profile.height;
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
                    filter.set('fill colour', value);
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
