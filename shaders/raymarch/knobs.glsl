// shaders/raymarch/knobs.glsl: the ten tweakable vectors every scene uploads ("knob1" to "knob10").
// Follows decl.glsl (and noise.glsl in the tessellation evaluation stage).
uniform vec4 knob1;
uniform vec4 knob2;
uniform vec4 knob3;
uniform vec4 knob4;
uniform vec4 knob5;
uniform vec4 knob6;
uniform vec4 knob7;
uniform vec4 knob8;
uniform vec4 knob9;
uniform vec4 knob10;
