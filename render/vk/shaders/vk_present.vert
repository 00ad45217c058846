#version 450
// One triangle covering the viewport; t runs 0..1 across it.
layout(location = 0) out vec2 v_t;
void main() {
    vec2 t = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    v_t = t;
    gl_Position = vec4(2.0 * t - 1.0, 0.0, 1.0);
}
