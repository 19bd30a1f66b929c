// What the Tessivane Turn controls share: the filter's scales and the way a value is set
// with or without keyframes.
.pragma library

var angleProperty = 'start angle';
var edgeProperties = ['left', 'top', 'right', 'bottom'];

// The filter's angle is (degrees + 360) / 720.
function angleOfValue(value) {
    return value * 720 - 360;
}

function valueOfAngle(degrees) {
    return (degrees + 360) / 720;
}

function position(filter, producer) {
    return Math.max(producer.position - (filter.in - producer.in), 0);
}

// The rectangle in the profile's pixels, from the edges at a position.
function rectAt(filter, profile, at) {
    var left = filter.getDouble('left', at);
    var top = filter.getDouble('top', at);
    return Qt.rect(left * profile.width, top * profile.height,
                   (filter.getDouble('right', at) - left) * profile.width,
                   (filter.getDouble('bottom', at) - top) * profile.height);
}

// Sets name to value: at the position when the property has keyframes, everywhere otherwise.
function setValue(filter, name, value, at) {
    if (filter.keyframeCount(name) > 0)
        filter.set(name, value, at);
    else
        filter.set(name, value);
}

// Sets the four edges from a rectangle in the profile's pixels.
function setRect(filter, profile, rect, at) {
    var edges = [rect.x / profile.width, rect.y / profile.height,
                 (rect.x + rect.width) / profile.width, (rect.y + rect.height) / profile.height];
    for (var i = 0; i < edgeProperties.length; i++)
        setValue(filter, edgeProperties[i], edges[i], at);
}

// Turns keyframes on (one at the position, with the current value) or off (the current value
// everywhere) for the named properties.
function setKeyframes(filter, names, enabled, at) {
    for (var i = 0; i < names.length; i++) {
        var value = filter.getDouble(names[i], at);
        filter.resetProperty(names[i]);
        if (enabled)
            filter.set(names[i], value, at);
        else
            filter.set(names[i], value);
    }
}
