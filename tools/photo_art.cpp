// A photograph-like landscape for the wallpaper: evening sky, two mountain ridges, a lake that
// mirrors them and a dark shore, all from seeded value noise so every build draws the same.
#include <algorithm>
#include <cmath>

#include "panel/layout.h"
#include "tools/artwork.h"

namespace {

// Channels are floats on a 0..255 scale while shading, so sums may leave that range until
// drawPhoto clamps them.
struct Colour {
    float r, g, b;
};

Colour operator+(Colour a, Colour b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
Colour operator*(Colour a, float k) {
    return {a.r * k, a.g * k, a.b * k};
}
// Linear mix: t = 0 gives a, t = 1 gives b, t = 0.25 gives three quarters of a and one quarter of
// b.
Colour blend(Colour a, Colour b, float t) {
    return a * (1 - t) + b * t;
}

float smoothstep(float edge0, float edge1, float x) {
    // Clamps to 0..1 before easing with 3t² − 2t³. Callers may pass edge0 above edge1 to get a
    // falling curve.
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Mixes the seed and both coordinates by multiplying and xor-shifting, so the same inputs always
// give the same value and every build draws the same picture.
uint32_t hash(int x, int y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

float lattice(int x, int y, uint32_t seed) {
    // Keeps the top 24 bits and divides by 2^24, giving a value in [0, 1) that a float holds
    // exactly.
    return float(hash(x, y, seed) >> 8) / 16777216.0f;
}

float noise(float x, float y, uint32_t seed) {
    // floor rather than truncation, so negative coordinates fall into the cell below.
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    // Easing the fractions makes the bilinear blend of the four corner values meet smoothly at
    // cell edges.
    const float u = smoothstep(0, 1, x - fx), v = smoothstep(0, 1, y - fy);
    const float top = lattice(ix, iy, seed) * (1 - u) + lattice(ix + 1, iy, seed) * u;
    const float bottom = lattice(ix, iy + 1, seed) * (1 - u) + lattice(ix + 1, iy + 1, seed) * u;
    return top * (1 - v) + bottom * v;
}

// Fractal sum of octaves, about 0..1.
float fbm(float x, float y, int octaves, uint32_t seed) {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        // Each octave gets its own seed, so octaves are not copies of one another.
        sum += noise(x, y, seed + uint32_t(i) * 101u) * amplitude;
        total += amplitude;
        // A factor slightly off 2 keeps the corners of successive octaves from coinciding.
        x *= 2.03f, y *= 2.03f;
        amplitude *= 0.5f;
    }
    // Dividing by the summed amplitudes normalises the result. For example, 3 octaves give a total
    // of 0.875.
    return sum / total;
}

// Coordinates are in pixels with y growing downward. horizon is the water line.
struct Scene {
    uint32_t seed;
    float sunX, sunY;
    float dusk; // 0 golden evening, 1 late dusk
    float horizon;
};

Colour sky(const Scene& s, float x, float y) {
    // t is 0 at the top of the screen and 1 at the horizon.
    const float t = std::clamp(y / s.horizon, 0.0f, 1.0f);
    const Colour zenith = blend({26, 44, 96}, {18, 20, 58}, s.dusk);
    const Colour middle = blend({98, 110, 168}, {92, 70, 132}, s.dusk);
    const Colour low = blend({252, 174, 112}, {236, 120, 96}, s.dusk);
    Colour c = t < 0.55f ? blend(zenith, middle, smoothstep(0, 0.55f, t))
                         : blend(middle, low, smoothstep(0.55f, 1.0f, t));
    // Scaling the vertical distance by 1.4 squashes the glow into a wide ellipse. d reaches 1 at
    // 480 px.
    const float d = std::hypot(x - s.sunX, (y - s.sunY) * 1.4f) / 480.0f;
    // A tight bright core plus a broad, faint tail.
    const float glow = std::exp(-d * d * 40) * 0.55f + std::exp(-d * 6) * 0.15f;
    c = c + Colour{255, 170, 100} * glow;
    const float cloud = fbm(x / 230.0f, y / 38.0f, 5, s.seed + 1);
    // Keeps clouds out of the topmost sky and off the horizon.
    const float band = smoothstep(0.05f, 0.3f, t) * (1 - smoothstep(0.75f, 0.98f, t));
    const float density = smoothstep(0.5f, 0.72f, cloud) * band;
    // Clouds are brightest in the sun's column, and this falls to 0 at 520 px sideways.
    const float sunward = std::clamp(1.0f - std::fabs(x - s.sunX) / 520.0f, 0.0f, 1.0f);
    const Colour shade = blend({104, 80, 116}, {70, 52, 92}, s.dusk);
    const Colour rim = blend({255, 178, 128}, {240, 120, 110}, s.dusk);
    const float light = std::clamp(sunward * 0.8f + t * 0.35f, 0.0f, 1.0f) *
                        (0.6f + 0.4f * fbm(x / 40.0f, y / 12.0f, 3, s.seed + 2));
    c = blend(c, blend(shade, rim, light), density * 0.85f);
    // 1 inside radius 13, 0 beyond 16.
    const float disc = 1 - smoothstep(13.0f, 16.0f, std::hypot(x - s.sunX, y - s.sunY));
    return blend(c, {255, 232, 180}, disc);
}

// Sharp crests: folded noise, squared, summed over octaves.
float ridged(float x, int octaves, uint32_t seed) {
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        // Folding peaks where the noise is 0.5, and squaring on the next line sharpens those peaks
        // into crests.
        const float crest = 1 - std::fabs(2 * noise(x, 0.5f, seed + uint32_t(i) * 101u) - 1);
        sum += crest * crest * amplitude;
        total += amplitude;
        x *= 2.1f;
        amplitude *= 0.45f;
    }
    return sum / total;
}

float farRidge(const Scene& s, float x) {
    // ridged is in 0..1, so the crest line lies 40 to 160 px above the horizon.
    return s.horizon - 40 - 120 * ridged(x / 300.0f, 6, s.seed + 3);
}

float nearRidge(const Scene& s, float x) {
    const float shape = fbm(x / 170.0f + 10, 1.5f, 6, s.seed + 4);
    const float trees = fbm(x / 4.0f, 7.5f, 2, s.seed + 5);
    // The squared shape gives up to 70 px of rise, and trees adds up to 6 px of fine jagging.
    return s.horizon - 6 - 70 * shape * shape - 6 * trees;
}

// Everything above the water line.
Colour land(const Scene& s, float x, float y) {
    // The sky colour just above the horizon, used as the haze tint for both ridges.
    const Colour air = sky(s, x, s.horizon - 1);
    // The near ridge is tested first because it stands in front. y >= means the pixel is below the
    // ridge line.
    if (y >= nearRidge(s, x)) {
        const float texture = fbm(x / 6.0f, y / 6.0f, 3, s.seed + 6);
        const Colour base = blend({30, 34, 40}, {18, 18, 30}, s.dusk);
        return blend(base * (0.7f + 0.6f * texture), air, 0.1f);
    }
    const float ridge = farRidge(s, x);
    if (y >= ridge) {
        const float texture = fbm(x / 18.0f, y / 9.0f, 4, s.seed + 7);
        // Haze grows from the crest down toward the water, thickening the air tint on lower
        // slopes.
        const float haze = smoothstep(ridge, s.horizon + 10, y);
        const Colour rock = blend({70, 72, 112}, {46, 40, 78}, s.dusk) * (0.8f + 0.4f * texture);
        // Snow lingers on the highest crests and catches the low sun.
        const float snow = smoothstep(0.55f, 0.75f, texture) * (1 - smoothstep(0, 30, y - ridge)) *
                           smoothstep(s.horizon - 110, s.horizon - 140, ridge);
        const Colour lit = blend({236, 206, 196}, {170, 140, 170}, s.dusk);
        return blend(blend(rock, lit, snow * 0.7f), air, 0.12f + 0.4f * haze);
    }
    return sky(s, x, y);
}

Colour scene(const Scene& s, float x, float y) {
    const float bottom = kScreenHeight;
    Colour c;
    if (y < s.horizon) {
        c = land(s, x, y);
    } else {
        // depth runs from 0 at the horizon to 1 at the bottom edge.
        const float depth = (y - s.horizon) / (bottom - s.horizon);
        const float ripple = (fbm(x / 70.0f, y / (2.0f + depth * 10), 4, s.seed + 8) - 0.5f);
        // Mirrors about the horizon. With horizon 300, y = 310 samples 289 before ripple, and the
        // ripple offset grows with depth.
        const float mirroredY = 2 * s.horizon - y - 1 + ripple * (1 + depth * 6);
        const Colour reflection = land(s, x + ripple * (3 + depth * 22), mirroredY);
        c = reflection * (0.7f - 0.25f * depth) + Colour{8, 14, 28};
        const float spread = 18 + depth * 70;
        // A Gaussian column under the sun that widens from 18 px to 88 px with depth.
        const float column = std::exp(-std::pow((x - s.sunX) / spread, 2.0f));
        const float glitter = smoothstep(0.62f, 0.8f, fbm(x / 9.0f, y / 1.6f, 3, s.seed + 9));
        c = c +
            Colour{255, 214, 160} * (column * glitter * (1 - depth * 0.6f) * (1 - s.dusk * 0.5f));
        // At depth 1 the smoothstep is about 0.74, so the colour ends near 0.8 of its value.
        c = blend(c, c * 0.45f, smoothstep(0.0f, 1.5f, depth) * 0.5f);
    }
    // A dark shore in the lower left, with reeds standing against the water.
    const float shoreFade = std::clamp((430.0f - x) / 330.0f, 0.0f, 1.0f);
    // shoreFade is 1 left of x = 100 and 0 right of 430, where the shore sits a flat 18 px above
    // the bottom.
    const float shore = bottom - 18 - 70 * shoreFade * fbm(x / 120.0f, 3.3f, 5, s.seed + 10);
    // The offset grows with height above the shore, so reeds slant.
    const float lean = (shore - y) * 0.25f;
    // Sub-pixel frequency gives thin stalks. The power of 2.5 keeps most of them short.
    const float reed = std::pow(noise((x + lean) / 0.9f, 0.5f, s.seed + 13), 2.5f);
    const float reedTop = shore - 34 * reed * (0.2f + shoreFade);
    if (y >= reedTop && y < shore) c = Colour{10, 12, 10};
    if (y >= shore) {
        const float texture = fbm(x / 9.0f, y / 9.0f, 3, s.seed + 11);
        c = blend(Colour{12, 16, 14}, Colour{34, 36, 30}, texture * 0.7f);
    }
    return c;
}

} // namespace

Canvas drawPhoto(int variant) {
    // Variant 0 is the golden evening, and any other value gives the later dusk scene.
    const Scene s = variant == 0 ? Scene{17, 585, 200, 0.0f, 300} : Scene{29, 250, 262, 0.65f, 292};
    Canvas photo = makeCanvas(kScreenWidth, kScreenHeight, {});
    for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
            // Samples at the pixel centre.
            Colour c = scene(s, x + 0.5f, y + 0.5f);
            // Lens fall-off and film grain, so it reads as a photograph rather than a drawing.
            const float u = (x - kScreenWidth / 2.0f) / kScreenWidth;
            const float v = (y - kScreenHeight / 2.0f) / kScreenHeight;
            // Vignette: a corner pixel has u² + v² near 0.5, giving a factor of about 0.725.
            c = c * (1 - 0.55f * (u * u + v * v));
            // Grey grain of up to ±3.5, fixed per pixel by the seed.
            const float grain = (lattice(x, y, s.seed + 12) - 0.5f) * 7;
            c = c + Colour{grain, grain, grain};
            auto channel = [](float value) {
                // Adding 0.5 rounds to nearest, and the clamp keeps the value within a byte.
                return uint8_t(std::clamp(value + 0.5f, 0.0f, 255.0f));
            };
            photo.pixels[size_t(y) * kScreenWidth + size_t(x)] = {channel(c.r), channel(c.g),
                                                                  channel(c.b)};
        }
    return photo;
}
