// What the Rotate Rectangle panel and its rectangle on the video share: the properties, the
// rectangle in the profile's pixels as the filter keeps it, and setting a value with keyframes,
// with animate in/out, or everywhere.
.pragma library

var rectProperty = 'rect';
var angleProperty = 'angle';

function position(filter, producer) {
    return Math.max(producer.position - (filter.in - producer.in), 0);
}

// The rectangle at a position, in the profile's pixels. The filter holds what was written, so
// a value reads back as it was set.
function rectAt(filter, at) {
    return filter.getRect(rectProperty, at);
}

// The values animate in/out works from: the value at the start, in the middle and at the end.
function simpleKey(name, which) {
    return '_shotcut:' + name + '.' + which;
}

function getValue(filter, name, at) {
    return name === rectProperty ? filter.getRect(name, at) : filter.getDouble(name, at);
}

// Sets name to value at the position: a keyframe when the property has keyframes, the start,
// middle or end value with animate in/out, else the value everywhere.
function setValue(filter, name, value, at) {
    if (filter.animateIn > 0 || filter.animateOut > 0) {
        filter.blockSignals = true;
        if (at <= 0 && filter.animateIn > 0)
            filter.set(simpleKey(name, 'start'), value);
        else if (at >= filter.duration - 1 && filter.animateOut > 0)
            filter.set(simpleKey(name, 'end'), value);
        else
            filter.set(simpleKey(name, 'middle'), value);
        filter.blockSignals = false;
        applySimple(filter, name);
    } else if (filter.keyframeCount(name) > 0) {
        filter.set(name, value, at);
    } else {
        filter.set(name, value);
    }
}

// Writes the property's keyframes from its start, middle and end values.
function applySimple(filter, name) {
    if (filter.animateIn <= 0 && filter.animateOut <= 0)
        return ;

    var get = function(which) {
        var key = simpleKey(name, which);
        return name === rectProperty ? filter.getRect(key) : filter.getDouble(key);
    };
    filter.resetProperty(name);
    if (filter.animateIn > 0) {
        filter.set(name, get('start'), 0);
        filter.set(name, get('middle'), filter.animateIn - 1);
    }
    if (filter.animateOut > 0) {
        filter.set(name, get('middle'), filter.duration - filter.animateOut);
        filter.set(name, get('end'), filter.duration - 1);
    }
}

// The start, middle and end values from the property as it is, before animate in/out works.
function keepSimple(filter, name) {
    filter.blockSignals = true;
    filter.set(simpleKey(name, 'middle'), getValue(filter, name, filter.animateIn > 0 ? filter.animateIn : 0));
    filter.set(simpleKey(name, 'start'), getValue(filter, name, 0));
    filter.set(simpleKey(name, 'end'), getValue(filter, name, Math.max(filter.duration - 1, 0)));
    filter.blockSignals = false;
}

// Keyframes on (one at the position, with the current value) or off (the current value
// everywhere).
function setKeyframes(filter, name, enabled, at) {
    var value = getValue(filter, name, at);
    if (enabled && (filter.animateIn > 0 || filter.animateOut > 0)) {
        filter.animateIn = 0;
        filter.animateOut = 0;
    }
    filter.resetProperty(name);
    if (enabled)
        filter.set(name, value, at);
    else
        filter.set(name, value);
}
