"""Small supersampled 2D renderer for the game's art.

Shapes are signed distance functions (negative inside) evaluated on a grid of
sub-pixel sample points; fills are composited in premultiplied float colour and
box-filtered down to the final size.  Everything is deterministic: no clocks,
no randomness except explicitly seeded generators.
"""

import math
import zlib
import struct

import numpy as np
from PIL import Image, ImageDraw, ImageFont

VERA = "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf"
VERA_BOLD = "/usr/share/fonts/truetype/ttf-bitstream-vera/VeraBd.ttf"

SS = 4  # sub-samples per pixel and axis


def hexc(s, a=1.0):
    s = s.lstrip("#")
    return (int(s[0:2], 16) / 255.0, int(s[2:4], 16) / 255.0, int(s[4:6], 16) / 255.0, a)


def mix(c0, c1, t):
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def shade(c, k):
    """Multiply the colour part by k (k > 1 brightens towards white)."""
    if k <= 1.0:
        return (c[0] * k, c[1] * k, c[2] * k) + tuple(c[3:])
    t = min(1.0, k - 1.0)
    return tuple(a + (1.0 - a) * t for a in c[:3]) + tuple(c[3:])


# ---------------------------------------------------------------- shapes


class Shape:
    """A signed distance function with a conservative bounding box in canvas pixels."""

    def __init__(self, fn, bbox):
        self.fn = fn
        self.bbox = bbox  # (x0, y0, x1, y1) or None for everywhere

    def __call__(self, x, y):
        return self.fn(x, y)

    def __or__(self, other):
        return union(self, other)

    def __sub__(self, other):
        return Shape(lambda x, y: np.maximum(self.fn(x, y), -other.fn(x, y)), self.bbox)

    def __and__(self, other):
        return Shape(lambda x, y: np.maximum(self.fn(x, y), other.fn(x, y)), _bbox_and(self.bbox, other.bbox))

    def grow(self, w):
        return Shape(lambda x, y: self.fn(x, y) - w, _bbox_grow(self.bbox, w))


def _bbox_grow(b, w):
    if b is None:
        return None
    return (b[0] - w, b[1] - w, b[2] + w, b[3] + w)


def _bbox_or(a, b):
    if a is None or b is None:
        return None
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def _bbox_and(a, b):
    if a is None:
        return b
    if b is None:
        return a
    return (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))


def union(*shapes, k=0.0):
    """Union; k > 0 blends the shapes smoothly over a distance of about k."""
    bbox = shapes[0].bbox
    for s in shapes[1:]:
        bbox = _bbox_or(bbox, s.bbox)
    if k > 0:
        bbox = _bbox_grow(bbox, k)

    def fn(x, y):
        d = shapes[0].fn(x, y)
        for s in shapes[1:]:
            e = s.fn(x, y)
            if k > 0:
                h = np.clip(0.5 + 0.5 * (e - d) / k, 0.0, 1.0)
                d = e + (d - e) * h - k * h * (1.0 - h)
            else:
                d = np.minimum(d, e)
        return d

    return Shape(fn, bbox)


def circle(cx, cy, r):
    return Shape(lambda x, y: np.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def ellipse(cx, cy, rx, ry):
    def fn(x, y):
        px = (x - cx) / rx
        py = (y - cy) / ry
        k0 = np.hypot(px, py)
        k1 = np.hypot(px / rx, py / ry)
        return k0 * (k0 - 1.0) / np.maximum(k1, 1e-9)

    return Shape(fn, (cx - rx, cy - ry, cx + rx, cy + ry))


def box(x0, y0, x1, y1, r=0.0):
    """Axis-aligned rectangle from (x0, y0) to (x1, y1) with corner radius r."""
    cx, cy = (x0 + x1) * 0.5, (y0 + y1) * 0.5
    hx, hy = (x1 - x0) * 0.5 - r, (y1 - y0) * 0.5 - r

    def fn(x, y):
        qx = np.abs(x - cx) - hx
        qy = np.abs(y - cy) - hy
        return np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) + np.minimum(np.maximum(qx, qy), 0) - r

    return Shape(fn, (x0, y0, x1, y1))


def capsule(x0, y0, x1, y1, r0, r1=None):
    """A segment with round ends, radius r0 at the start and r1 at the end."""
    if r1 is None:
        r1 = r0
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy or 1e-9

    def fn(x, y):
        h = np.clip(((x - x0) * dx + (y - y0) * dy) / ll, 0.0, 1.0)
        return np.hypot(x - x0 - dx * h, y - y0 - dy * h) - (r0 + (r1 - r0) * h)

    r = max(r0, r1)
    return Shape(fn, (min(x0, x1) - r, min(y0, y1) - r, max(x0, x1) + r, max(y0, y1) + r))


def polygon(pts):
    """Exact distance to a simple polygon given as a list of (x, y)."""
    pts = [(float(a), float(b)) for a, b in pts]
    n = len(pts)

    def fn(x, y):
        d = None
        inside = np.zeros(np.shape(x), bool)
        for i in range(n):
            ax, ay = pts[i]
            bx, by = pts[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            ll = ex * ex + ey * ey or 1e-9
            h = np.clip((wx * ex + wy * ey) / ll, 0.0, 1.0)
            dd = (wx - ex * h) ** 2 + (wy - ey * h) ** 2
            d = dd if d is None else np.minimum(d, dd)
            c1 = y >= ay
            c2 = y < by
            c3 = ex * wy > ey * wx
            flip = (c1 & c2 & c3) | (~c1 & ~c2 & ~c3)
            inside ^= flip
        d = np.sqrt(d)
        return np.where(inside, -d, d)

    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return Shape(fn, (min(xs), min(ys), max(xs), max(ys)))


def star_points(cx, cy, r_out, r_in, n=5, rot=0.0):
    pts = []
    for i in range(n * 2):
        a = rot + math.pi * i / n - math.pi / 2
        r = r_out if i % 2 == 0 else r_in
        pts.append((cx + math.cos(a) * r, cy + math.sin(a) * r))
    return pts


def transformed(shape, inv, bbox):
    """Shape seen through a transform; inv maps canvas points to the shape's own space."""
    return Shape(lambda x, y: shape.fn(*inv(x, y)), bbox)


def rotate(shape, cx, cy, ang, bbox=None):
    """Rotate shape by ang radians (clockwise on screen) about (cx, cy)."""
    c, s = math.cos(ang), math.sin(ang)

    def inv(x, y):
        dx, dy = x - cx, y - cy
        return cx + dx * c + dy * s, cy - dx * s + dy * c

    if bbox is None and shape.bbox is not None:
        x0, y0, x1, y1 = shape.bbox
        xs, ys = [], []
        for px, py in ((x0, y0), (x1, y0), (x0, y1), (x1, y1)):
            dx, dy = px - cx, py - cy
            xs.append(cx + dx * c - dy * s)
            ys.append(cy + dx * s + dy * c)
        bbox = (min(xs), min(ys), max(xs), max(ys))
    return transformed(shape, inv, bbox)


# ---------------------------------------------------------------- paints


def linear(x0, y0, c0, x1, y1, c1):
    """Linear gradient from colour c0 at (x0, y0) to c1 at (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy or 1e-9
    c0 = np.array(c0[:3])
    c1 = np.array(c1[:3])

    def paint(x, y):
        t = np.clip(((x - x0) * dx + (y - y0) * dy) / ll, 0.0, 1.0)[..., None]
        return c0 + (c1 - c0) * t

    return paint


def stops(x0, y0, x1, y1, cols):
    """Multi-stop linear gradient; cols is a list of (t, colour)."""
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy or 1e-9
    ts = np.array([t for t, _ in cols])
    cs = np.array([c[:3] for _, c in cols])

    def paint(x, y):
        t = np.clip(((x - x0) * dx + (y - y0) * dy) / ll, 0.0, 1.0)
        return np.stack([np.interp(t, ts, cs[:, i]) for i in range(3)], -1)

    return paint


def falloff(cx, cy, r, a0=1.0, power=2.0):
    """Alpha that fades from a0 at (cx, cy) to 0 at distance r."""

    def alpha(x, y):
        t = np.clip(1.0 - np.hypot(x - cx, y - cy) / r, 0.0, 1.0)
        return a0 * t ** power

    return alpha


def radial(cx, cy, r, c0, c1, ry=None):
    ry = ry or r
    c0 = np.array(c0[:3])
    c1 = np.array(c1[:3])

    def paint(x, y):
        t = np.clip(np.hypot((x - cx) / r, (y - cy) / ry), 0.0, 1.0)[..., None]
        return c0 + (c1 - c0) * t

    return paint


# ---------------------------------------------------------------- canvas


class Canvas:
    def __init__(self, w, h, ss=SS):
        self.w, self.h, self.ss = w, h, ss
        self.buf = np.zeros((h * ss, w * ss, 4), np.float32)

    def _region(self, bbox, pad=1.0):
        ss = self.ss
        if bbox is None:
            i0, j0, i1, j1 = 0, 0, self.w * ss, self.h * ss
        else:
            i0 = max(0, int(math.floor((bbox[0] - pad) * ss)))
            j0 = max(0, int(math.floor((bbox[1] - pad) * ss)))
            i1 = min(self.w * ss, int(math.ceil((bbox[2] + pad) * ss)))
            j1 = min(self.h * ss, int(math.ceil((bbox[3] + pad) * ss)))
        if i1 <= i0 or j1 <= j0:
            return None
        ys, xs = np.mgrid[j0:j1, i0:i1].astype(np.float32)
        return (slice(j0, j1), slice(i0, i1)), (xs + 0.5) / ss, (ys + 0.5) / ss

    def coverage(self, shape, x, y):
        d = shape(x, y)
        return np.clip(0.5 - d * self.ss, 0.0, 1.0), d

    def _over(self, sl, cov, rgb, alpha):
        a = (cov * alpha)[..., None].astype(np.float32)
        src = np.concatenate([np.asarray(rgb, np.float32) * a * np.ones_like(a), a], -1)
        dst = self.buf[sl]
        self.buf[sl] = src + dst * (1.0 - a)

    def fill(self, shape, paint, alpha=1.0, clip=None):
        """Paint a shape with a colour tuple or a paint function (x, y) -> rgb."""
        r = self._region(shape.bbox if clip is None else _bbox_and(shape.bbox, clip.bbox))
        if r is None:
            return
        sl, x, y = r
        cov, _ = self.coverage(shape, x, y)
        if clip is not None:
            cov = cov * self.coverage(clip, x, y)[0]
        if callable(alpha):
            alpha = alpha(x, y)
        if callable(paint):
            rgb = paint(x, y)
            paint_alpha = 1.0
        else:
            rgb = np.array(paint[:3], np.float32)
            paint_alpha = paint[3] if len(paint) > 3 else 1.0
        self._over(sl, cov, rgb, alpha * paint_alpha)

    def fill_outlined(self, shape, paint, outline, width, alpha=1.0):
        self.fill(shape.grow(width), outline, alpha)
        self.fill(shape, paint, alpha)

    def fill_lit(self, shape, base, bevel=6.0, light=(-0.45, -0.75), spec=0.55, ambient=0.62,
                 shadow=None, clip=None, alpha=1.0, gloss=18.0):
        """Fill with pillow-like shading: the rim rounds away from a light above left."""
        r = self._region(shape.bbox if clip is None else _bbox_and(shape.bbox, clip.bbox))
        if r is None:
            return
        sl, x, y = r
        cov, d = self.coverage(shape, x, y)
        if clip is not None:
            cov = cov * self.coverage(clip, x, y)[0]
        gy, gx = np.gradient(d)
        gl = np.hypot(gx, gy) + 1e-9
        gx, gy = gx / gl, gy / gl
        t = np.clip(-d / bevel, 0.0, 1.0)
        # height profile of a quarter circle: steep at the rim, flat inside
        nz = np.sqrt(1.0 - (1.0 - t) ** 2)
        nxy = (1.0 - t)
        nx, ny = gx * nxy, gy * nxy
        lx, ly = light
        lz = math.sqrt(max(0.0, 1.0 - lx * lx - ly * ly))
        ndl = np.clip(nx * lx + ny * ly + nz * lz, 0.0, 1.0)
        if callable(base):
            col = base(x, y)
        else:
            col = np.broadcast_to(np.array(base[:3], np.float32), x.shape + (3,))
        k = (ambient + (1.0 - ambient) * ndl)[..., None]
        rgb = col * k / (ambient + (1.0 - ambient) * lz)
        if shadow is not None:
            dark = np.array(shadow[:3], np.float32)
            w = np.clip((1.0 - ndl) * 0.8 - 0.15, 0.0, 1.0)[..., None] * (1.0 - t[..., None] * 0.3)
            rgb = rgb * (1 - w * 0.5) + dark * w * 0.5
        # specular: reflect towards the viewer
        hx, hy, hz = lx, ly, lz + 1.0
        hl = math.sqrt(hx * hx + hy * hy + hz * hz)
        ndh = np.clip((nx * hx + ny * hy + nz * hz) / hl, 0.0, 1.0)
        s = (ndh ** gloss * spec)[..., None]
        rgb = rgb + (1.0 - rgb) * s
        self._over(sl, cov, np.clip(rgb, 0.0, 1.0), alpha)

    def fill_mask(self, mask, x0, y0, paint, alpha=1.0):
        """Composite a coverage mask given at sub-sample resolution with its top left at (x0, y0) pixels."""
        ss = self.ss
        j0, i0 = int(round(y0 * ss)), int(round(x0 * ss))
        h, w = mask.shape
        cj0, ci0 = max(0, j0), max(0, i0)
        cj1, ci1 = min(self.h * ss, j0 + h), min(self.w * ss, i0 + w)
        if cj1 <= cj0 or ci1 <= ci0:
            return
        m = mask[cj0 - j0:cj1 - j0, ci0 - i0:ci1 - i0]
        sl = (slice(cj0, cj1), slice(ci0, ci1))
        ys, xs = np.mgrid[cj0:cj1, ci0:ci1].astype(np.float32)
        x, y = (xs + 0.5) / ss, (ys + 0.5) / ss
        if callable(paint):
            rgb = paint(x, y)
            pa = 1.0
        else:
            rgb = np.array(paint[:3], np.float32)
            pa = paint[3] if len(paint) > 3 else 1.0
        self._over(sl, m, rgb, alpha * pa)

    def paint_all(self, paint):
        r = self._region(None)
        sl, x, y = r
        self._over(sl, np.ones(x.shape, np.float32), paint(x, y) if callable(paint) else paint[:3], 1.0)

    def paste(self, other, x0, y0, alpha=1.0):
        """Composite another canvas of the same sub-sampling at whole-pixel offset (x0, y0)."""
        ss = self.ss
        j0, i0 = y0 * ss, x0 * ss
        h, w = other.buf.shape[:2]
        cj0, ci0 = max(0, j0), max(0, i0)
        cj1, ci1 = min(self.h * ss, j0 + h), min(self.w * ss, i0 + w)
        if cj1 <= cj0 or ci1 <= ci0:
            return
        src = other.buf[cj0 - j0:cj1 - j0, ci0 - i0:ci1 - i0] * alpha
        dst = self.buf[cj0:cj1, ci0:ci1]
        self.buf[cj0:cj1, ci0:ci1] = src + dst * (1.0 - src[..., 3:4])

    def text_mask(self, text, font_path, size, stroke=0):
        """Anti-aliased coverage of text at sub-sample resolution; returns (mask, ink offset x, y)."""
        ss = self.ss
        font = ImageFont.truetype(font_path, int(round(size * ss)))
        l, t, r, b = font.getbbox(text, stroke_width=int(round(stroke * ss)))
        img = Image.new("L", (r - l + 4, b - t + 4), 0)
        ImageDraw.Draw(img).text((2 - l, 2 - t), text, fill=255, font=font,
                                 stroke_width=int(round(stroke * ss)), stroke_fill=255)
        return np.asarray(img, np.float32) / 255.0, (l - 2) / ss, (t - 2) / ss

    def text(self, text, x, y, size, paint, font_path=VERA_BOLD, anchor="mm", stroke=0, alpha=1.0,
             outline=None, outline_width=0, shadow=None, shadow_offset=(0, 3)):
        """Draw text; (x, y) is the anchor point of the ink box ('mm' centre, 'lm' left middle, ...)."""
        ss = self.ss
        layers = []
        if shadow is not None:
            layers.append((outline_width, shadow, shadow_offset))
        if outline is not None:
            layers.append((outline_width, outline, (0, 0)))
        layers.append((0, paint, (0, 0)))
        # placement is taken from the plain glyph ink so outlines grow evenly around it
        m0, ox0, oy0 = self.text_mask(text, font_path, size)
        w0, h0 = m0.shape[1] / ss, m0.shape[0] / ss
        ax = {"l": 0.0, "m": 0.5, "r": 1.0}[anchor[0]]
        ay = {"t": 0.0, "m": 0.5, "b": 1.0}[anchor[1]]
        left = x - w0 * ax
        top = y - h0 * ay
        for grow, p, (dx, dy) in layers:
            if grow > 0:
                m, ox, oy = self.text_mask(text, font_path, size, stroke=grow)
                off_x = left + (ox - ox0)
                off_y = top + (oy - oy0)
            else:
                m, off_x, off_y = m0, left, top
            if callable(p):
                base = p

                def p(xx, yy, base=base, dx=dx, dy=dy):
                    return base(xx - dx, yy - dy)
            self.fill_mask(m, off_x + dx, off_y + dy, p, alpha)
        return (left, top, left + w0, top + h0)

    # ------------------------------------------------------------ output

    def downsample(self):
        ss = self.ss
        b = self.buf.reshape(self.h, ss, self.w, ss, 4).astype(np.float64).mean(axis=(1, 3))
        return b  # premultiplied, float

    def image_rgba(self, sprite=True, min_alpha=10, border=True):
        """Final 8-bit straight-alpha image.

        Sprites: alpha below min_alpha/255 is cut to zero (any visible alpha counts
        as solid for collisions), the outermost pixel ring is cleared, and fully
        transparent pixels take the colour of their nearest opaque neighbour.
        """
        pm = self.downsample()
        a = pm[..., 3]
        rgb = np.where(a[..., None] > 1e-6, pm[..., :3] / np.maximum(a[..., None], 1e-6), 0.0)
        a8 = np.clip(np.rint(a * 255.0), 0, 255).astype(np.uint8)
        if sprite:
            a8[a8 < min_alpha] = 0
        if border:
            ring = np.concatenate([a8[0, :], a8[-1, :], a8[:, 0], a8[:, -1]])
            if ring.max(initial=0) >= 64:
                ys, xs = np.nonzero(np.pad(np.zeros((a8.shape[0] - 2, a8.shape[1] - 2), bool), 1,
                                           constant_values=True) & (a8 >= 64))
                raise ValueError("drawing runs into the transparent margin at %s" % list(zip(xs, ys))[:4])
            a8[0, :] = a8[-1, :] = 0
            a8[:, 0] = a8[:, -1] = 0
        rgb8 = np.clip(np.rint(rgb * 255.0), 0, 255).astype(np.uint8)
        rgb8 = bleed(rgb8, a8 > 0)
        return np.dstack([rgb8, a8])

    def image_rgb(self):
        pm = self.downsample()
        # opaque images: anything uncovered is black
        return np.clip(np.rint(pm[..., :3] * 255.0), 0, 255).astype(np.uint8)


def bleed(rgb, known):
    """Give every unknown pixel the colour of its nearest known pixel (by breadth-first rings)."""
    rgb = rgb.copy()
    if not known.any():
        rgb[:] = 255
        return rgb
    known = known.copy()
    h, w = known.shape
    acc = rgb.astype(np.float64)
    while not known.all():
        tot = np.zeros((h, w, 3))
        cnt = np.zeros((h, w))
        for dy, dx in ((-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1)):
            k = np.zeros((h, w), bool)
            c = np.zeros((h, w, 3))
            ys = slice(max(0, dy), h + min(0, dy))
            yd = slice(max(0, -dy), h + min(0, -dy))
            xs = slice(max(0, dx), w + min(0, dx))
            xd = slice(max(0, -dx), w + min(0, -dx))
            k[yd, xd] = known[ys, xs]
            c[yd, xd] = acc[ys, xs]
            tot += c * k[..., None]
            cnt += k
        new = (~known) & (cnt > 0)
        acc[new] = tot[new] / cnt[new][:, None]
        known |= new
    out = np.clip(np.rint(acc), 0, 255).astype(np.uint8)
    return out


# ---------------------------------------------------------------- PNG writer


def _chunk(kind, data):
    c = struct.pack(">I", len(data)) + kind + data
    return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, arr):
    """Write an 8-bit RGB (h, w, 3) or RGBA (h, w, 4) array as a plain, non-interlaced PNG.

    Filtering picks per row the filter with the smallest sum of absolute values;
    the zlib stream uses a fixed level, so the bytes depend only on the pixels.
    """
    arr = np.ascontiguousarray(arr, np.uint8)
    h, w, ch = arr.shape
    ctype = {3: 2, 4: 6}[ch]
    bpp = ch
    rows = arr.reshape(h, w * ch).astype(np.int16)
    out = bytearray()
    prev = np.zeros(w * ch, np.int16)
    for y in range(h):
        cur = rows[y]
        left = np.concatenate([np.zeros(bpp, np.int16), cur[:-bpp]])
        upleft = np.concatenate([np.zeros(bpp, np.int16), prev[:-bpp]])
        p = left + prev - upleft
        pa, pb, pc = np.abs(p - left), np.abs(p - prev), np.abs(p - upleft)
        paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, prev, upleft))
        cands = [cur, cur - left, cur - prev, cur - ((left + prev) >> 1), cur - paeth]
        best, best_cost = 0, None
        for i, c in enumerate(cands):
            b = (c & 0xFF).astype(np.uint8)
            cost = int(np.sum(np.where(b < 128, b, 256 - b.astype(np.int32))))
            if best_cost is None or cost < best_cost:
                best, best_cost = i, cost
        out.append(best)
        out += (cands[best] & 0xFF).astype(np.uint8).tobytes()
        prev = cur
    png = b"\x89PNG\r\n\x1a\n"
    png += _chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, ctype, 0, 0, 0))
    png += _chunk(b"IDAT", zlib.compress(bytes(out), 9))
    png += _chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
