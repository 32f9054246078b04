// shaders/tetrahedra_march/scene.glsl: the dynamic mesh's shape, a cloth sheet that balls push through, as the
// signed distance sceneDistance(p) that march.glsl meshes over the grid from -10 to 10 on each axis.
// Follows decl, hg_sdf and noise.
//
// The four sync vectors (tracks "ball_disp.1" to "ball_disp.16", four per vector in x, y, z, w order). With all of
// them 0 the shape is a flat sheet 0.5 thick at y = 0. Every component acts continuously, so keys may be
// interpolated freely; the ranges given are where the shape stays inside the grid and looks right.
//   sync1.xyz  centre of ball A                          (about -7 to 7)
//   sync1.w    radius of ball A; 0 leaves it out         (0 to 5)
//   sync2.xyz  centre of ball B
//   sync2.w    radius of ball B; 0 leaves it out         (0 to 5)
//   sync3.x    drape: width of the fillet where the balls melt into the sheet (0 = hard join, up to 4)
//   sync3.y    wave height of the sheet                  (0 to 2)
//   sync3.z    wave phase: ramp it up to let the waves travel (any value; one period is 2 pi)
//   sync3.w    wave frequency, waves per 10 units        (0 to 4; 0 gives one broad swell)
//   sync4.x    crumple: height of the noise wrinkles on sheet and balls (0 to 1.5)
//   sync4.y    crumple phase: ramp it to make the wrinkles crawl (any value)
//   sync4.z    swirl: turns the middle of the sheet around the y axis, in radians (-3 to 3)
//   sync4.w    extra sheet thickness                     (0 to 3)

uniform vec4 sync1;
uniform vec4 sync2;
uniform vec4 sync3;
uniform vec4 sync4;

// Distance to one ball; a radius of 0 puts it out of reach.
float sceneBall(vec3 p, vec4 ball)
{
    return (ball.w > 0.0) ? sdSphere(p - ball.xyz, ball.w) : 1e4;
}

float sceneDistance(vec3 p)
{
    // Swirl: a rotation about y that fades out away from the centre.
    float swirl = sync4.z * exp(-dot(p.xz, p.xz) * 0.02);
    vec3 q = vec3(pRotate(p.xz, swirl), p.y).xzy;

    // The sheet: a height field of travelling waves, divided by its steepest slope so that it stays a distance bound.
    float k = 0.2 + sync3.w * (TAU / 10.0);
    float phase = sync3.z;
    float amp = sync3.y;
    float h = amp * sin(q.x * k + phase) * cos(q.z * k * 0.8 - phase * 0.6);
    float slope = amp * k * 1.3;
    float thickness = 0.25 + 0.5 * max(sync4.w, 0.0);
    float sheet = (abs(p.y - h) - thickness) / sqrt(1.0 + slope * slope);

    float balls = min(sceneBall(p, sync1), sceneBall(p, sync2));
    float d = opSmoothUnion(sheet, balls, max(sync3.x, 0.0));

    // Wrinkles near the surface only, so that the far field stays cheap and smooth.
    float crumple = sync4.x;
    if (crumple != 0.0 && abs(d) < 2.0 * abs(crumple) + 1.0)
        d += crumple * 0.4 * fbmValue3(p * 0.9 + vec3(0.0, sync4.y, sync4.y * 0.7), 2);
    return d;
}
