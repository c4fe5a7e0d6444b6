#!/usr/bin/python3
"""Every picture of the game: sprites, animation frames, backgrounds and screens.

One image pixel is one world unit, and the rules fix where the art must sit:
- platform (96 x 48): the walking surface is the top edge of row 9 (a landing
  puts the player's image bottom at row 10, its feet end one transparent row
  above that); the underside ends at row 38 (a head bump puts the player's
  image top 11 above the platform image's bottom, its head starts one row
  lower); all four platform looks share one silhouette, because every
  platform collides with the sleeping solid one's mask.
- player (48 x 64): feet end at the last row above the transparent border,
  the head starts below the top border.
- spring (32 x 64): the pad's top is at row 19 (the feet rest 20 below the
  image top); the coil ends at row 50, so even fully compressed (23 down) the
  spring stays hidden behind the platform body it stands in.
- monster (48 x 80): drawn 32 below its placement, with the image bottom on
  the platform image's bottom; so its feet end at row 41 and the rest of the
  frame stays empty.
- floor strip (512 x 64): the ground line is row 14 (the grass top edge at 13).
"""

import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from artlib import (Canvas, capsule, circle, ellipse, box, polygon, star_points, union, rotate, transformed,  # noqa
                    Shape, hexc, mix, shade, linear, stops, radial, falloff, write_png, VERA, VERA_BOLD, SS)

OUT = hexc("#2b1d3f")          # outline ink shared by every sprite
OUTLINE = 1.25
WHITE = hexc("#ffffff")

# ------------------------------------------------------------------ helpers


def lit(c, shape, colour, bevel=5.0, outline=OUTLINE, **kw):
    if outline:
        c.fill(shape.grow(outline), OUT)
    c.fill_lit(shape, colour, bevel=bevel, **kw)


def arc_stroke(cx, cy, r, a0, a1, w):
    """A stroked circular arc from angle a0 to a1 (radians, screen angles), round caps."""
    am = (a0 + a1) * 0.5
    ah = abs(a1 - a0) * 0.5

    def fn(x, y):
        dx, dy = x - cx, y - cy
        ang = np.arctan2(dy, dx) - am
        ang = (ang + math.pi) % (2 * math.pi) - math.pi
        ring = np.abs(np.hypot(dx, dy) - r) - w
        ex0, ey0 = cx + math.cos(a0) * r, cy + math.sin(a0) * r
        ex1, ey1 = cx + math.cos(a1) * r, cy + math.sin(a1) * r
        caps = np.minimum(np.hypot(x - ex0, y - ey0), np.hypot(x - ex1, y - ey1)) - w
        return np.where(np.abs(ang) <= ah, np.minimum(ring, caps), caps)

    return Shape(fn, (cx - r - w, cy - r - w, cx + r + w, cy + r + w))


def ring(cx, cy, rx, ry, w):
    e = ellipse(cx, cy, rx, ry)
    return Shape(lambda x, y: np.abs(e(x, y)) - w, (cx - rx - w, cy - ry - w, cx + rx + w, cy + ry + w))


def sparkle(c, cx, cy, r, colour=WHITE, alpha=1.0):
    """A four-pointed glint."""
    pts = []
    for i in range(8):
        a = math.pi * i / 4 - math.pi / 2
        rr = r if i % 2 == 0 else r * 0.28
        pts.append((cx + math.cos(a) * rr, cy + math.sin(a) * rr))
    c.fill(polygon(pts), colour, alpha)


def save_sprite(c, path, min_alpha=10, border=True):
    write_png(path, c.image_rgba(sprite=True, min_alpha=min_alpha, border=border))


def save_opaque(c, path):
    write_png(path, c.image_rgb())


def lerp(a, b, t):
    return a + (b - a) * t


# ------------------------------------------------------------------ player

BODY = hexc("#ff9440")
BELLY = hexc("#ffd98a")
CHEEK = hexc("#ff6f91")
LEAF = hexc("#5cc94a")
STEM = hexc("#3f9a36")
SHOE = hexc("#3f6fd8")


class Pose:
    def __init__(self, **kw):
        self.by = 36.0      # body centre y
        self.brx = 15.0
        self.bry = 15.5
        self.arm_l = 0.5    # arm angles from straight down, positive outwards
        self.arm_r = 0.5
        self.arm_len = 9.0
        self.leg_l = 0.1
        self.leg_r = 0.1
        self.foot_y = 59.0
        self.eyes = "open"  # open, closed, x, wide
        self.look = (1.0, 0.0)
        self.mouth = "smile"  # smile, open, o, wavy
        self.sprout = 0.0   # lean of the sprout, radians
        self.sprout_len = 9.0
        self.rot = 0.0      # whole-body rotation about the body centre
        self.flash = 0.0    # white tint (hit)
        self.stars = None   # dizzy stars orbit angle
        self.__dict__.update(kw)

    def blend(self, other, t):
        p = Pose()
        for k, v in self.__dict__.items():
            o = other.__dict__[k]
            if isinstance(v, float) and isinstance(o, float):
                setattr(p, k, lerp(v, o, t))
            elif isinstance(v, tuple):
                setattr(p, k, tuple(lerp(a, b, t) for a, b in zip(v, o)))
            else:
                setattr(p, k, v if t < 0.5 else o)
        return p


def draw_player(c, p, ox=0.0, oy=0.0):
    cx = 24.0 + ox
    by = p.by + oy
    pivot = (cx, by)

    def T(s):
        return rotate(s, pivot[0], pivot[1], p.rot) if p.rot else s

    def tint(col):
        return mix(col, WHITE, p.flash)

    # limbs
    hip_y = by + p.bry - 4.0
    legs = []
    feet = []
    for side, ang in ((-1, p.leg_l), (1, p.leg_r)):
        hx = cx + side * 5.0
        ll = (p.foot_y + oy - hip_y) / max(0.3, math.cos(ang))
        fx = hx + side * math.sin(ang) * ll
        fy = hip_y + math.cos(ang) * ll
        legs.append(T(capsule(hx, hip_y, fx, fy, 2.4)))
        feet.append(T(ellipse(fx + 1.6, fy + 0.2, 3.9, 2.5)))
    arms = []
    hands = []
    for side, ang in ((-1, p.arm_l), (1, p.arm_r)):
        sx = cx + side * (p.brx - 4.0)
        sy = by + 1.5
        hx = sx + side * math.sin(ang) * p.arm_len
        hy = sy + math.cos(ang) * p.arm_len
        arms.append(T(capsule(sx, sy, hx, hy, 2.0)))
        hands.append(T(circle(hx, hy, 2.9)))
    body = T(ellipse(cx, by, p.brx, p.bry))
    # sprout on top of the head
    top_y = by - p.bry + 1.5
    sa = p.sprout
    tipx = cx + 1.0 + math.sin(sa) * p.sprout_len
    tipy = top_y - math.cos(sa) * p.sprout_len
    stem = T(capsule(cx + 1.0, top_y + 1.0, tipx, tipy, 1.3))
    leaf_l = T(rotate(ellipse(tipx - 3.6, tipy, 4.0, 2.1), tipx, tipy, sa - 0.45))
    leaf_r = T(rotate(ellipse(tipx + 3.6, tipy, 4.0, 2.1), tipx, tipy, sa + 0.45))

    everything = union(body, *legs, *feet, *arms, *hands, stem, leaf_l, leaf_r)
    c.fill(everything.grow(OUTLINE), OUT)
    for s in legs:
        c.fill_lit(s, tint(shade(BODY, 0.85)), bevel=2.0)
    for s in feet:
        c.fill_lit(s, tint(SHOE), bevel=2.5)
    c.fill_lit(stem, tint(STEM), bevel=1.2)
    c.fill_lit(leaf_l, tint(LEAF), bevel=2.0)
    c.fill_lit(leaf_r, tint(LEAF), bevel=2.0)
    c.fill_lit(body, tint(BODY), bevel=8.0, spec=0.45)
    belly = T(ellipse(cx + 1.0, by + p.bry * 0.42, p.brx * 0.62, p.bry * 0.42))
    c.fill(belly, tint(BELLY), alpha=0.85, clip=body.grow(-1.5))
    for s in arms:
        c.fill(s.grow(OUTLINE), OUT)
    for s in arms:
        c.fill_lit(s, tint(BODY), bevel=2.0)
    for s in hands:
        c.fill(s.grow(OUTLINE), OUT)
        c.fill_lit(s, tint(shade(BODY, 1.08)), bevel=2.5)

    # face
    ey = by - p.bry * 0.18
    lx, ly = p.look
    for ex in (cx - 4.8, cx + 6.4):
        if p.eyes in ("open", "wide"):
            rx, ry = (4.0, 5.0) if p.eyes == "open" else (4.6, 5.6)
            c.fill(T(ellipse(ex, ey, rx + 0.9, ry + 0.9)), OUT)
            c.fill(T(ellipse(ex, ey, rx, ry)), WHITE)
            pr = 2.3 if p.eyes == "open" else 1.5
            c.fill(T(circle(ex + lx * 1.3, ey + ly * 1.7, pr)), OUT)
            c.fill(T(circle(ex + lx * 1.3 - 0.8, ey + ly * 1.7 - 0.9, 0.8)), WHITE)
        elif p.eyes == "closed":
            c.fill(T(arc_stroke(ex, ey + 1.5, 3.0, math.pi * 1.1, math.pi * 1.9, 0.8)), OUT)
        elif p.eyes == "x":
            c.fill(T(capsule(ex - 2.3, ey - 2.3, ex + 2.3, ey + 2.3, 0.85)), OUT)
            c.fill(T(capsule(ex - 2.3, ey + 2.3, ex + 2.3, ey - 2.3, 0.85)), OUT)
    my = by + p.bry * 0.38
    mx = cx + 1.5
    if p.mouth == "smile":
        c.fill(T(arc_stroke(mx, my - 3.0, 3.4, math.pi * 0.2, math.pi * 0.8, 0.75)), OUT)
    elif p.mouth == "open":
        m = T(union(ellipse(mx, my, 3.2, 2.6) & box(mx - 5, my - 0.6, mx + 5, my + 5)))
        c.fill(m.grow(0.7), OUT)
        c.fill(m, hexc("#b8323f"))
        c.fill(T(ellipse(mx, my + 1.6, 1.8, 0.9)), hexc("#ff7a8a"), clip=m)
    elif p.mouth == "o":
        c.fill(T(ellipse(mx, my, 1.8, 2.2)).grow(0.7), OUT)
        c.fill(T(ellipse(mx, my, 1.8, 2.2)), hexc("#b8323f"))
    elif p.mouth == "wavy":
        for i in range(3):
            x0 = mx - 3.6 + i * 2.4
            c.fill(T(capsule(x0, my + (0.8 if i % 2 else -0.4), x0 + 2.4, my + (-0.4 if i % 2 else 0.8), 0.65)), OUT)
    if p.eyes != "x":
        for ex in (cx - 9.0, cx + 10.5):
            c.fill(T(ellipse(ex, ey + 5.4, 2.4, 1.4)), CHEEK, alpha=0.55, clip=body)
    if p.stars is not None:
        for i in range(3):
            a = p.stars + i * 2 * math.pi / 3
            sx = cx + math.cos(a) * 12.0
            sy = max(5.0, by - p.bry - 1.0) + math.sin(a) * 3.5
            s = polygon(star_points(sx, sy, 3.6, 1.6, rot=a))
            c.fill(s.grow(0.9), OUT)
            c.fill(s, hexc("#ffe14d"))


UP = Pose(by=35.0, brx=14.0, bry=16.5, arm_l=2.5, arm_r=2.5, leg_l=0.06, leg_r=0.06, look=(0.6, -1.0),
          mouth="open", sprout=0.0, sprout_len=8.0)
DOWN = Pose(by=37.0, brx=15.5, bry=15.0, arm_l=2.2, arm_r=2.2, leg_l=0.42, leg_r=0.42, look=(0.6, 1.0),
            mouth="o", sprout=0.0, sprout_len=9.5)
CROUCH = Pose(by=46.5, brx=17.0, bry=12.5, arm_l=0.6, arm_r=0.6, arm_len=7.0, leg_l=0.75, leg_r=0.75,
              eyes="closed", mouth="smile", sprout=-0.35, sprout_len=7.0)
APEX = Pose(by=36.0, brx=15.0, bry=15.5, arm_l=1.75, arm_r=1.75, arm_len=7.5, leg_l=0.28, leg_r=0.28, look=(1.0, 0.0),
            mouth="open", sprout=0.25, sprout_len=9.0)


def player_frames():
    frames = {"up": [], "down": [], "transition": [], "die": []}
    for k in range(4):
        w = math.sin(2 * math.pi * k / 4)
        p = UP.blend(UP, 0)
        p.arm_l = 2.45 + 0.3 * w
        p.arm_r = 2.45 - 0.3 * w
        p.leg_l = 0.06 + 0.05 * w
        p.leg_r = 0.06 - 0.05 * w
        p.sprout = 0.22 * math.cos(2 * math.pi * k / 4) + 0.1
        p.by = 35.0 - 0.6 * math.cos(2 * math.pi * k / 4)
        frames["up"].append(p)
    for k in range(4):
        w = math.sin(2 * math.pi * k / 4)
        p = DOWN.blend(DOWN, 0)
        p.arm_l = 2.3 + 0.3 * w
        p.arm_r = 2.3 - 0.3 * w
        p.arm_len = 7.5
        p.leg_l = 0.42 - 0.12 * w
        p.leg_r = 0.42 + 0.12 * w
        p.sprout = 0.25 * math.sin(2 * math.pi * k / 4 + 1.0)
        frames["down"].append(p)
    # frame 0 crouches (also the stance on a spring); 1-3 unfold to the apex, 4-7 turn into the fall
    frames["transition"].append(CROUCH)
    for k in (1, 2, 3):
        frames["transition"].append(CROUCH.blend(APEX, k / 3.0))
    for k in (1, 2, 3, 4):
        frames["transition"].append(APEX.blend(DOWN, k / 4.0))
    for k in range(8):
        if k == 0:
            p = Pose(by=36.0, brx=15.5, bry=15.0, arm_l=2.6, arm_r=2.6, leg_l=0.35, leg_r=0.35, eyes="wide",
                     look=(0.0, 0.0), mouth="o", flash=0.55, sprout=-0.2)
        elif k == 1:
            p = Pose(by=36.0, brx=15.5, bry=14.5, arm_l=2.8, arm_r=2.8, arm_len=7.5, leg_l=0.5, leg_r=0.5,
                     foot_y=56.0, eyes="x", mouth="wavy", flash=0.15, sprout=-0.5, stars=0.0)
        else:
            # tumbling over backwards, limbs pulled in so every turn stays inside the frame
            t = (k - 1) / 6.0
            p = Pose(by=34.0, brx=14.5, bry=14.0, arm_l=2.3, arm_r=2.0, arm_len=4.2, leg_l=0.75, leg_r=0.55,
                     foot_y=49.0, eyes="x", mouth="wavy", sprout=-1.0, sprout_len=4.5,
                     rot=-t * math.pi, stars=k * 0.9)
        frames["die"].append(p)
    return frames


# ------------------------------------------------------------------ monster

MON = hexc("#9a5ce0")
MON_BELLY = hexc("#d6b4ff")
HORN = hexc("#fff1c9")


def draw_monster(c, k, mode="walk", ox=0.0, oy=0.0, frames=6):
    """Walk cycle frame k of frames; mode 'die' frames run 0..6."""
    cx = 24.0 + ox
    ground = 39.6 + oy  # with the outline the feet end at 40.85: row 40 is the last, row 41 meets the grass
    ph = 2 * math.pi * k / frames
    bob = 0.0
    lift_l = lift_r = 0.0
    step = 0.0
    rot = 0.0
    sq = 0.0
    flash = 0.0
    eye = "open"
    if mode == "walk":
        bob = -abs(math.sin(ph)) * 1.6
        lift_l = max(0.0, math.sin(ph)) * 3.4
        lift_r = max(0.0, -math.sin(ph)) * 3.4
        step = math.cos(ph) * 3.4
    else:
        if k == 0:
            flash, eye, sq = 0.6, "wide", 0.0
        elif k == 1:
            flash, eye, sq = 0.2, "x", 0.35
        else:
            eye, sq = "x", 0.1
            rot = math.pi * (0.85 + (k - 2) * 0.2)
    by = 23.5 + bob + sq * 5.0 + oy
    brx = 16.5 * (1 + sq * 0.3)
    bry = 12.5 * (1 - sq * 0.45)
    pivot = (cx, 24.0 + oy)

    def T(s):
        return rotate(s, pivot[0], pivot[1], rot) if rot else s

    def tint(col):
        return mix(col, WHITE, flash)

    feet = []
    legs = []
    for side, lift, st in ((-1, lift_l, -step), (1, lift_r, step)):
        fx = cx + side * 7.5 + st
        fy = ground - 2.6 - lift - (sq * 1.5)
        legs.append(T(capsule(cx + side * 7.0, by + bry - 4.0, fx, fy - 0.8, 2.9)))
        feet.append(T(ellipse(fx + 1.5, fy, 5.0, 2.6)))
    body = T(union(ellipse(cx, by, brx, bry),
                   circle(cx - brx * 0.75, by - bry * 0.45, 6.0), k=4.0))
    horns = [T(capsule(cx - 8.0, by - bry + 3.5, cx - 11.5 + sq * 2, by - bry - 5.5 + sq * 4, 3.0, 1.0)),
             T(capsule(cx + 8.0, by - bry + 3.5, cx + 11.0 - sq * 2, by - bry - 5.5 + sq * 4, 3.0, 1.0))]
    spikes = [T(polygon([(cx - brx + 1.5 + i * 4.5, by - 2.0 - i * 3.5),
                         (cx - brx - 3.0 + i * 4.0, by - 6.5 - i * 4.2),
                         (cx - brx + 5.0 + i * 4.5, by - 6.0 - i * 3.5)])) for i in range(2)]
    allshape = union(body, *legs, *feet, *horns, *spikes)
    c.fill(allshape.grow(OUTLINE), OUT)
    for s in spikes:
        c.fill_lit(s, tint(shade(MON, 0.8)), bevel=1.5)
    for s in horns:
        c.fill_lit(s, tint(HORN), bevel=2.0)
    for s in legs:
        c.fill_lit(s, tint(shade(MON, 0.8)), bevel=2.5)
    for s in feet:
        c.fill_lit(s, tint(shade(MON, 0.7)), bevel=2.5)
    c.fill_lit(body, tint(MON), bevel=8.0, spec=0.4)
    c.fill(T(ellipse(cx + 2.0, by + bry * 0.45, brx * 0.6, bry * 0.45)), tint(MON_BELLY), alpha=0.8,
           clip=body.grow(-1.5))
    # spots
    for sx, sy, r in ((-9.5, -3.0, 1.6), (-6.0, -8.0, 1.2), (10.5, -6.0, 1.3)):
        c.fill(T(circle(cx + sx, by + sy, r)), tint(shade(MON, 0.78)), clip=body.grow(-1.0))
    # one big eye looking forward
    ex, ey = cx + 3.0, by - 2.5
    if eye in ("open", "wide"):
        r = 6.4 if eye == "open" else 7.0
        c.fill(T(circle(ex, ey, r + 1.0)), OUT)
        c.fill_lit(T(circle(ex, ey, r)), WHITE, bevel=3.0, ambient=0.8, spec=0.0)
        ir = 3.3 if eye == "open" else 2.0
        c.fill(T(circle(ex + 1.8, ey + 0.6, ir)), hexc("#e03a52"))
        c.fill(T(circle(ex + 1.8, ey + 0.6, ir * 0.55)), OUT)
        c.fill(T(circle(ex + 0.6, ey - 1.2, 1.0)), WHITE)
        # grumpy brow
        c.fill(T(capsule(ex - 6.5, ey - 7.5, ex + 5.5, ey - 5.0, 1.2)), OUT)
    else:
        c.fill(T(capsule(ex - 3.6, ey - 3.6, ex + 3.6, ey + 3.6, 1.1)), OUT)
        c.fill(T(capsule(ex - 3.6, ey + 3.6, ex + 3.6, ey - 3.6, 1.1)), OUT)
    # mouth with two fangs
    my = by + bry * 0.42
    mouth = T(ellipse(cx + 4.0, my, 6.0, 2.0 if eye == "open" else 3.0) & box(cx - 4, my - 0.5, cx + 12, my + 6))
    c.fill(mouth.grow(0.8), OUT)
    c.fill(mouth, hexc("#5a1f3a"))
    for fx in (cx + 1.2, cx + 6.8):
        fang = T(polygon([(fx - 1.3, my - 0.4), (fx + 1.3, my - 0.4), (fx, my + 2.4)]))
        c.fill(fang, WHITE)


# ------------------------------------------------------------------ star

GOLD = hexc("#ffd23a")
GOLD_OUT = hexc("#9a4d0a")


def draw_star(c, k, n=8, cx=14.0, cy=14.2, scale=1.0):
    ang = (2 * math.pi / 5) * k / n
    pulse = 1.0 + 0.05 * math.cos(2 * math.pi * k / n)
    ro = 10.6 * pulse * scale
    s = polygon(star_points(cx, cy, ro - 1.3 * scale, (ro - 1.3 * scale) * 0.5, rot=ang)).grow(1.3 * scale)
    c.fill(s.grow(1.3 * scale), GOLD_OUT)
    bright = 1.0 + 0.12 * (0.5 + 0.5 * math.cos(2 * math.pi * k / n))
    c.fill_lit(s, radial(cx - 2.5 * scale, cy - 3.0 * scale, 12 * scale, shade(GOLD, bright * 1.15),
                         hexc("#ffa515")), bevel=3.5 * scale, spec=0.6)
    # small face-free shine
    c.fill(ellipse(cx - 2.6 * scale, cy - 3.2 * scale, 2.2 * scale, 1.3 * scale), WHITE, alpha=0.7, clip=s)
    g = (k % n) / n
    sparkle(c, cx + 4.5 * scale, cy - 4.0 * scale, (2.0 + 2.6 * math.sin(math.pi * g)) * scale, alpha=0.95)


# ------------------------------------------------------------------ platforms

GRASS = hexc("#62cc45")
EARTH = hexc("#a8693a")


def platform_shapes(ox=0.0, oy=0.0):
    """The shared silhouette: a grass cap on an earth block; the outline adds OUTLINE around it."""
    o = OUTLINE
    cap = box(2.0 + o + ox, 9.0 + o + oy, 94.0 - o + ox, 21.0 + oy, r=5.0)
    body = box(5.0 + o + ox, 13.0 + oy, 91.0 - o + ox, 38.0 - o + oy, r=7.5)
    return cap, body


def draw_platform(c, kind, ox=0.0, oy=0.0, seed=7):
    rng = np.random.RandomState(seed)
    cap, body = platform_shapes(ox, oy)
    sil = union(cap, body)
    c.fill(sil.grow(OUTLINE), OUT)
    x0, x1 = 2.0 + ox, 94.0 + ox
    if kind in ("asleep", "awake"):
        awake = kind == "awake"
        earth = EARTH if awake else mix(EARTH, hexc("#8a8078"), 0.35)
        grass = GRASS if awake else shade(mix(GRASS, hexc("#8c9a80"), 0.4), 0.92)
        c.fill_lit(body, stops(0, 13 + oy, 0, 38 + oy, [(0, shade(earth, 1.05)), (1, shade(earth, 0.7))]),
                   bevel=5.0, spec=0.15)
        # strata and pebbles
        for yy, a in ((25.5, 0.22), (31.5, 0.18)):
            wave = Shape(lambda x, y, yy=yy: np.abs(y - (yy + oy) - 1.1 * np.sin(x * 0.23 + yy)) - 0.7, body.bbox)
            c.fill(wave, shade(earth, 0.6), alpha=a * 2.0, clip=body.grow(-1.5))
        for i in range(9):
            px = rng.uniform(10, 86) + ox
            py = rng.uniform(22, 34) + oy
            r = rng.uniform(0.9, 1.7)
            c.fill(ellipse(px, py, r * 1.3, r), shade(earth, 1.35 if i % 2 else 0.65), alpha=0.8,
                   clip=body.grow(-2.0))
        # grass cap with drips over the earth
        drips = [cap]
        for i in range(11):
            dx = x0 + 6.0 + i * 8.2 + rng.uniform(-1.5, 1.5)
            drips.append(ellipse(dx, 20.5 + oy, rng.uniform(2.6, 3.8), rng.uniform(2.0, 3.6)))
        g = union(*drips, k=1.5)
        g = g & sil
        c.fill(g.grow(0.8) & sil, shade(grass, 0.45))
        c.fill_lit(g, stops(0, 9 + oy, 0, 23 + oy, [(0, shade(grass, 1.25 if awake else 1.08)),
                                                       (0.5, grass), (1, shade(grass, 0.72))]),
                   bevel=3.5, spec=0.35 if awake else 0.15)
        # blades
        for i in range(26):
            bx = x0 + 4.0 + i * 3.4 + rng.uniform(-0.8, 0.8)
            by = rng.uniform(12.5, 17.0) + oy
            c.fill(capsule(bx, by, bx + rng.uniform(-1.0, 1.0), by + 2.6, 0.45), shade(grass, 0.7), alpha=0.7,
                   clip=g.grow(-0.8))
        # face on the front
        fy = 28.0 + oy
        for ex in (38.0 + ox, 58.0 + ox):
            if awake:
                c.fill(ellipse(ex, fy, 3.3, 3.9), OUT)
                c.fill(ellipse(ex, fy, 2.5, 3.1), WHITE)
                c.fill(circle(ex + 0.4, fy + 0.5, 1.6), OUT)
                c.fill(circle(ex - 0.2, fy - 0.3, 0.6), WHITE)
            else:
                c.fill(arc_stroke(ex, fy - 2.0, 2.8, math.pi * 0.15, math.pi * 0.85, 0.75), OUT)
        if awake:
            c.fill(arc_stroke(48.0 + ox, fy + 0.5, 3.0, math.pi * 0.2, math.pi * 0.8, 0.75), OUT)
            for ex in (31.5 + ox, 64.5 + ox):
                c.fill(ellipse(ex, fy + 3.2, 2.6, 1.3), CHEEK, alpha=0.6)
            # flowers and glints on the lit-up grass
            for fx, col in ((14.0, "#ffffff"), (27.0, "#ffe14d"), (71.0, "#ff8fb3"), (84.0, "#ffffff")):
                fx += ox
                fyy = 13.6 + oy
                for j in range(5):
                    a = 2 * math.pi * j / 5 - math.pi / 2
                    c.fill(circle(fx + math.cos(a) * 1.7, fyy + math.sin(a) * 1.5, 1.3), hexc(col))
                c.fill(circle(fx, fyy, 1.0), hexc("#ffb020"))
            c.fill(box(x0 + 6, 10.2 + oy, x1 - 6, 11.6 + oy, r=0.7), hexc("#f4ffb0"), alpha=0.7, clip=cap)
        else:
            c.fill(arc_stroke(48.0 + ox, fy + 2.5, 1.6, math.pi * 1.15, math.pi * 1.85, 0.6), OUT, alpha=0.8)
    else:
        touched = kind == "touched"
        steel = hexc("#9cb0c6")
        c.fill_lit(sil, stops(0, 9 + oy, 0, 38 + oy, [(0, shade(steel, 1.2)), (0.35, steel),
                                                         (1, shade(steel, 0.62))]), bevel=3.5, spec=0.5)
        # top plate edge
        c.fill(box(x0 + 3, 13.0 + oy, x1 - 3, 14.0 + oy, r=0.5), shade(steel, 0.7), alpha=0.8)
        c.fill(box(x0 + 3, 14.0 + oy, x1 - 3, 15.0 + oy, r=0.5), shade(steel, 1.35), alpha=0.8)
        # hazard band along the underside
        band = box(x0 + 5.5, 29.0 + oy, x1 - 5.5, 34.5 + oy, r=1.2)
        c.fill(band.grow(0.8), OUT)
        stripes = Shape(lambda x, y: (np.abs(((x + y - ox - oy) % 7.0) - 3.5) - 1.75), band.bbox)
        c.fill(band, hexc("#ffc83a"))
        c.fill(stripes, hexc("#2b2430"), clip=band)
        # rivets
        for i, (rx, ry) in enumerate(((8.5, 21.0), (87.5, 21.0), (30.0, 21.0), (66.0, 21.0), (48.0, 21.0))):
            rx += ox
            ry += oy
            if touched and i == 3:
                c.fill(circle(rx, ry, 1.9), OUT)
                continue
            c.fill(circle(rx, ry, 2.3), shade(steel, 0.45))
            c.fill_lit(circle(rx, ry, 1.8), shade(steel, 1.15), bevel=1.5, spec=0.9)
        if touched:
            # dent where the head struck, and cracks running from it
            d = ellipse(46.0 + ox, 35.0 + oy, 11.0, 6.5)
            c.fill(d, shade(steel, 0.5), alpha=0.75, clip=sil.grow(-1.0))
            c.fill(ellipse(46.0 + ox, 33.0 + oy, 9.0, 4.5), shade(steel, 0.35), alpha=0.6, clip=sil.grow(-1.5))
            c.fill(arc_stroke(46.0 + ox, 35.5 + oy, 9.5, math.pi * 1.1, math.pi * 1.9, 0.6),
                   shade(steel, 1.45), alpha=0.8)
            cracks = [[(46, 29), (43, 25), (45, 21), (41, 17), (42, 14)],
                      [(49, 30), (54, 27), (53, 23), (58, 20)],
                      [(40, 32), (34, 30), (31, 33)],
                      [(53, 32), (60, 33), (63, 30)]]
            for cr in cracks:
                for (ax, ay), (bx, by) in zip(cr, cr[1:]):
                    c.fill(capsule(ax + ox, ay + oy, bx + ox, by + oy, 0.75), OUT, clip=sil.grow(-1.0))
                    c.fill(capsule(ax + ox + 0.6, ay + oy + 0.6, bx + ox + 0.6, by + oy + 0.6, 0.35),
                           shade(steel, 1.5), alpha=0.6, clip=sil.grow(-1.0))
        else:
            c.fill(box(x0 + 8, 10.8 + oy, x1 - 24, 11.8 + oy, r=0.5), WHITE, alpha=0.55, clip=sil)


# ------------------------------------------------------------------ spring

RED = hexc("#ef4a43")


def draw_spring(c, ox=0.0, oy=0.0):
    steel = hexc("#c9d3df")
    base = box(5.0 + ox, 45.5 + oy, 27.0 + ox, 49.7 + oy, r=1.5)
    rings = [ring(16.0 + ox, 29.5 + i * 3.6 + oy, 8.2, 1.9, 1.05) for i in range(5)]
    post = box(13.5 + ox, 27 + oy, 18.5 + ox, 47 + oy)
    pad = box(2.5 + ox, 19.0 + OUTLINE + oy, 29.5 + ox, 27.0 + oy, r=3.2)
    c.fill(union(base, *rings, post, pad).grow(OUTLINE), OUT)
    c.fill_lit(post, shade(steel, 0.55), bevel=2.0)
    c.fill_lit(base, shade(steel, 0.8), bevel=1.5)
    for r in rings:
        c.fill_lit(r, linear(7 + ox, 0, shade(steel, 1.2), 25 + ox, 0, shade(steel, 0.7)), bevel=1.0, spec=0.8)
    c.fill_lit(pad, stops(0, 20 + oy, 0, 27 + oy, [(0, shade(RED, 1.2)), (1, shade(RED, 0.7))]), bevel=2.5,
               spec=0.7)
    c.fill(box(6.0 + ox, 21.6 + oy, 20.0 + ox, 22.8 + oy, r=0.6), WHITE, alpha=0.75)


# ------------------------------------------------------------------ clouds


def cloud_shape(kind, ox=0.0, oy=0.0, sx=1.0, sy=1.0):
    specs = {
        1: [(48, 82, 30), (84, 62, 36), (124, 66, 32), (154, 86, 25), (100, 90, 30)],
        2: [(40, 88, 24), (72, 70, 30), (108, 52, 36), (142, 72, 30), (170, 90, 20), (110, 92, 26)],
        3: [(46, 80, 27), (80, 60, 24), (112, 74, 30), (146, 60, 26), (168, 86, 20), (92, 94, 22)],
    }
    shapes = [circle(ox + x * sx, oy + y * sy, r * min(sx, sy)) for x, y, r in specs[kind]]
    u = union(*shapes, k=10.0 * min(sx, sy))
    flat = box(ox - 10, oy - 10, ox + 210 * sx, oy + 104 * sy)
    return u & flat


def draw_cloud(c, kind, ox=0.0, oy=0.0, sx=1.0, sy=1.0, alpha=1.0):
    s = cloud_shape(kind, ox, oy, sx, sy)
    soft = s.grow(-2.5)
    paint = stops(0, oy + 25 * sy, 0, oy + 104 * sy, [(0, hexc("#ffffff")), (0.55, hexc("#f4f9ff")),
                                                       (1, hexc("#c9dcf0"))])
    # feathered edge: draw three shrinking layers
    for g, a in ((1.2, 0.35), (0.0, 0.55), (-1.5, 1.0)):
        c.fill_lit(s.grow(g), paint, bevel=16.0, ambient=0.8, spec=0.15, alpha=a * alpha)
    return soft


# ------------------------------------------------------------------ sky and screens

W, H = 480, 800


def sky(c, top="#5db6ee", mid="#a6dbf7", bottom="#e6f6ff", hills=True, seed=3):
    rng = np.random.RandomState(seed)
    c.paint_all(stops(0, 0, 0, H, [(0, hexc(top)), (0.6, hexc(mid)), (1, hexc(bottom))]))
    # sun glow, top right
    c.fill(circle(420, 70, 300), hexc("#fff6d8"), alpha=falloff(420, 70, 300, 0.55, 1.6))
    c.fill(circle(420, 70, 40), hexc("#fffbea"), alpha=0.75)
    c.fill(circle(420, 70, 31), hexc("#fffef6"))
    # soft rays from the sun
    for a in (1.95, 2.25, 2.6, 2.95):
        for half in (0.015, 0.03, 0.045, 0.06):
            ray = polygon([(420, 70), (420 + math.cos(a - half) * 900, 70 + math.sin(a - half) * 900),
                           (420 + math.cos(a + half) * 900, 70 + math.sin(a + half) * 900)])
            c.fill(ray, hexc("#ffffff"), alpha=falloff(420, 70, 760, 0.035, 1.2))
    # faint distant clouds
    for i in range(9):
        x = rng.uniform(-60, 440)
        y = 130 + i * 62 + rng.uniform(-20, 20)
        s = rng.uniform(0.3, 0.55)
        k = 1 + i % 3
        c.fill(cloud_shape(k, x, y, s, s * 0.75), hexc("#ffffff"), alpha=0.2 + 0.1 * (i / 8))
    if hills:
        peaks = [(-40, 800), (20, 610), (70, 650), (130, 575), (200, 640), (250, 600), (320, 660), (380, 590),
                 (440, 630), (520, 580), (540, 800)]
        rng2 = np.random.RandomState(seed + 1)
        mount = polygon(peaks)
        c.fill(mount, stops(0, 570, 0, 760, [(0, hexc("#a9cde6")), (1, hexc("#cfe6f2"))]), alpha=0.8)
        for (px, py) in peaks[1:-1]:
            cap = polygon([(px, py), (px - 22, py + 20 + rng2.uniform(-3, 3)), (px - 8, py + 16),
                           (px + 4, py + 22), (px + 22, py + 19)])
            c.fill(cap & mount, hexc("#f4fbff"), alpha=0.7)
        back = union(*[circle(x, 760 + rng.uniform(-10, 10), r) for x, r in
                       ((0, 110), (120, 90), (240, 120), (380, 100), (500, 110))], k=30)
        c.fill(back, stops(0, 640, 0, 800, [(0, hexc("#bfe3e6")), (1, hexc("#d8efef"))]))
        front = union(*[circle(x, 830 + rng.uniform(-8, 8), r) for x, r in
                        ((40, 110), (190, 95), (320, 120), (470, 100))], k=30)
        c.fill(front, stops(0, 700, 0, 800, [(0, hexc("#a6dcb9")), (1, hexc("#c4ead0"))]))


def make_background():
    c = Canvas(W, H)
    sky(c)
    return c


def make_floor():
    c = Canvas(512, 64)
    rng = np.random.RandomState(11)
    ground = box(-4, 13.0, 516, 70)
    soil = box(-4, 20.0, 516, 70)
    c.fill(soil, stops(0, 20, 0, 64, [(0, shade(EARTH, 1.0)), (1, shade(EARTH, 0.55))]))
    for yy, a in ((34, 0.35), (46, 0.3), (57, 0.3)):
        wave = Shape(lambda x, y, yy=yy: np.abs(y - yy - 1.6 * np.sin(x * 0.09 + yy)) - 0.9, (-4, yy - 3, 516, yy + 3))
        c.fill(wave, shade(EARTH, 0.6), alpha=a)
    for i in range(60):
        px, py = rng.uniform(0, 512), rng.uniform(26, 62)
        r = rng.uniform(1.0, 2.6)
        st = ellipse(px, py, r * 1.4, r)
        c.fill(st.grow(0.7), shade(EARTH, 0.5), alpha=0.8)
        c.fill_lit(st, mix(shade(EARTH, 1.3), hexc("#c8c0b0"), rng.uniform(0.2, 0.7)), bevel=1.5)
    drips = [box(-4, 13.0, 516, 22.0)]
    for i in range(40):
        dx = i * 13.2 + rng.uniform(-3, 3)
        drips.append(ellipse(dx, 22.0, rng.uniform(3.5, 5.5), rng.uniform(2.5, 5.0)))
    g = union(*drips, k=2.0)
    c.fill(g.grow(1.0), shade(GRASS, 0.42))
    c.fill_lit(g, stops(0, 13, 0, 26, [(0, shade(GRASS, 1.25)), (0.5, GRASS), (1, shade(GRASS, 0.7))]),
               bevel=4.0, spec=0.3)
    c.fill(box(-4, 12.2, 516, 13.4), shade(GRASS, 0.45), alpha=0.9)
    # tufts and flowers poking above the ground line
    for i in range(70):
        bx = rng.uniform(0, 512)
        hgt = rng.uniform(3.0, 7.0)
        lean = rng.uniform(-2.0, 2.0)
        col = shade(GRASS, rng.uniform(0.75, 1.2))
        c.fill(capsule(bx, 14.0, bx + lean, 14.0 - hgt, 0.9, 0.35), col)
    for i in range(16):
        fx = rng.uniform(8, 504)
        fy = rng.uniform(7.0, 10.0)
        col = hexc(["#ffffff", "#ffe14d", "#ff8fb3", "#b58cff"][i % 4])
        c.fill(capsule(fx, 14.0, fx, fy, 0.6), shade(GRASS, 0.7))
        for j in range(5):
            a = 2 * math.pi * j / 5 - math.pi / 2
            c.fill(circle(fx + math.cos(a) * 1.8, fy + math.sin(a) * 1.6, 1.35), col)
        c.fill(circle(fx, fy, 1.0), hexc("#ffb020"))
    for i in range(30):
        bx = rng.uniform(0, 512)
        by = rng.uniform(15.5, 20.0)
        c.fill(capsule(bx, by, bx + rng.uniform(-1, 1), by + 3, 0.5), shade(GRASS, 0.7), alpha=0.7)
    return c


def render_sprite(draw, w, h, scale):
    """Render a sprite drawing at an integer magnification, for pasting into big screens."""
    c = Canvas(w, h, ss=SS * scale)
    draw(c)
    return c


def paste_scaled(dst, src, x, y, alpha=1.0):
    """Composite a canvas rendered with dst.ss x scale sub-samples at (x, y) in dst pixels."""
    ss = dst.ss
    j0, i0 = int(round(y * ss)), int(round(x * ss))
    h, w = src.buf.shape[:2]
    cj0, ci0 = max(0, j0), max(0, i0)
    cj1, ci1 = min(dst.h * ss, j0 + h), min(dst.w * ss, i0 + w)
    if cj1 <= cj0 or ci1 <= ci0:
        return
    s = src.buf[cj0 - j0:cj1 - j0, ci0 - i0:ci1 - i0] * alpha
    d = dst.buf[cj0:cj1, ci0:ci1]
    dst.buf[cj0:cj1, ci0:ci1] = s + d * (1.0 - s[..., 3:4])


LOGO_TOP = hexc("#fff07a")
LOGO_BOT = hexc("#ff8a1f")


def logo(c, text, cx, cy, size, top=LOGO_TOP, bottom=LOGO_BOT, bounce=True):
    from PIL import ImageFont
    font = ImageFont.truetype(VERA_BOLD, int(size * SS))
    adv = [font.getlength(ch) / SS for ch in text]
    spacing = -size * 0.02
    total = sum(adv) + spacing * (len(text) - 1)
    x = cx - total / 2
    for i, ch in enumerate(text):
        if ch == " ":
            x += adv[i] + spacing
            continue
        dy = (-size * 0.06 if i % 2 == 0 else size * 0.04) if bounce else 0.0
        mx = x + adv[i] / 2
        paint = stops(0, cy + dy - size * 0.4, 0, cy + dy + size * 0.4, [(0, top), (0.55, mix(top, bottom, 0.5)),
                                                                         (1, bottom)])
        c.text(ch, mx, cy + dy, size, paint, outline=OUT, outline_width=size * 0.075,
               shadow=hexc("#2b1d3f", 0.35), shadow_offset=(size * 0.03, size * 0.07))
        # gloss on the upper part of each letter
        m, ox, oy = c.text_mask(ch, VERA_BOLD, size)
        h0 = m.shape[0]
        rows = np.linspace(0.0, 1.0, h0, dtype=np.float32)[:, None]
        gloss = np.clip((0.45 - rows) * 4.0, 0.0, 1.0) * 0.55
        # shrink the mask a little so the gloss keeps off the outline
        inner = np.minimum.reduce([m, np.roll(m, SS, 0), np.roll(m, -SS, 1), np.roll(m, SS, 1)])
        c.fill_mask(inner * gloss, mx - m.shape[1] / SS / 2, cy + dy - h0 / SS / 2, WHITE)
        x += adv[i] + spacing


def make_title(frames):
    c = Canvas(W, H)
    sky(c, top="#58b0ec")
    for k, (x, y, s, a) in enumerate(((-30, 250, 0.9, 0.8), (300, 330, 0.8, 0.7), (250, 560, 0.7, 0.6))):
        draw_cloud(c, 1 + k, x, y, s, s, alpha=a)
    # a hint of the world: platforms rising to the right, the hero springing up, a star and a monster
    plats = [(40, 600, 2), (290, 520, 2)]
    for x, y, s in plats:
        sp = render_sprite(lambda cc: draw_platform(cc, "awake" if x < 100 else "asleep", seed=int(x)), 96, 48, s)
        paste_scaled(c, sp, x, y)
    mon = render_sprite(lambda cc: draw_monster(cc, 1), 48, 80, 2)
    paste_scaled(c, mon, 325, 520 + 18 - 82 + 0)
    spring = render_sprite(lambda cc: draw_spring(cc), 32, 64, 2)
    paste_scaled(c, spring, 166, 600 - 70)
    for (sx, sy) in ((420, 486), (300, 700), (392, 380)):
        st = render_sprite(lambda cc: draw_star(cc, 0), 28, 28, 1)
        paste_scaled(c, st, sx, sy)
    st = render_sprite(lambda cc: draw_star(cc, 3), 28, 28, 2)
    paste_scaled(c, st, 170, 470)
    hero = render_sprite(lambda cc: draw_player(cc, frames["up"][1]), 48, 64, 2)
    paste_scaled(c, hero, 78, 468)
    floor = make_floor()
    paste_scaled(c, floor, 0, 750)
    logo(c, "PLIMBO", 240, 128, 92)
    c.text("Bounce up into the sky!", 240, 205, 22, hexc("#ffffff"), outline=OUT, outline_width=2.4)
    return c


def make_start():
    c = Canvas(288, 96)
    pill = box(6, 10, 282, 86, r=38)
    c.fill(pill.grow(3.0), OUT)
    c.fill_lit(pill, stops(0, 10, 0, 86, [(0, hexc("#fff9d6")), (0.5, hexc("#ffe36b")), (1, hexc("#ffb02e"))]),
               bevel=10.0, spec=0.4)
    c.fill(box(26, 16, 262, 40, r=12), WHITE, alpha=0.45)
    c.text("TOUCH TO START", 144, 50, 21, hexc("#3a2358"), shadow=hexc("#ffffff", 0.8), shadow_offset=(0, 1.5))
    for x in (27, 261):
        st = polygon(star_points(x, 48, 7.0, 3.2))
        c.fill(st.grow(1.2), GOLD_OUT)
        c.fill_lit(st, hexc("#ff8a1f"), bevel=2.0)
    return c


def mouse_icon(c, x, y, s=1.0, click=False, arrows=False):
    body = box(x - 11 * s, y - 16 * s, x + 11 * s, y + 16 * s, r=10.5 * s)
    c.fill(body.grow(2.0 * s), OUT)
    c.fill_lit(body, hexc("#f4f4fb"), bevel=5 * s)
    if click:
        left = body & box(x - 12 * s, y - 17 * s, x - 0.7 * s, y - 2.5 * s)
        c.fill(left, hexc("#ff8a3d"))
    c.fill(box(x - 0.7 * s, y - 16 * s, x + 0.7 * s, y - 2.5 * s), OUT)
    c.fill(box(x - 11 * s, y - 3.2 * s, x + 11 * s, y - 1.8 * s), OUT)
    if arrows:
        for side in (-1, 1):
            tip = x + side * 30 * s
            tri = polygon([(tip, y), (tip - side * 9 * s, y - 7 * s), (tip - side * 9 * s, y + 7 * s)])
            shaft = box(min(x + side * 16 * s, tip - side * 8 * s), y - 2.5 * s,
                        max(x + side * 16 * s, tip - side * 8 * s), y + 2.5 * s)
            a = union(tri, shaft)
            c.fill(a.grow(1.5 * s), OUT)
            c.fill(a, hexc("#ffd23a"))
    if click:
        for i, a in enumerate((-2.4, -1.9, -1.35)):
            r0, r1 = 20 * s, 27 * s
            c.fill(capsule(x - 4 * s + math.cos(a) * r0, y - 14 * s + math.sin(a) * r0,
                           x - 4 * s + math.cos(a) * r1, y - 14 * s + math.sin(a) * r1, 1.6 * s), OUT)


def make_prestart(frames):
    c = Canvas(W, H)
    sky(c, top="#4aa6e6")
    draw_cloud(c, 2, 280, 560, 0.9, 0.9, alpha=0.6)
    draw_cloud(c, 3, -60, 80, 0.8, 0.8, alpha=0.6)
    logo(c, "GET READY", 240, 100, 64, top=hexc("#ffffff"), bottom=hexc("#9fe0ff"))
    card = box(28, 170, 452, 730, r=28)
    c.fill(card.grow(3), OUT, alpha=0.85)
    c.fill(card, stops(0, 170, 0, 730, [(0, hexc("#fffdf4")), (1, hexc("#ffeccc"))]), alpha=0.94)
    ink = hexc("#3a2358")
    rows = [
        ("hero", ["Bounce from platform", "to platform, up and up!"]),
        ("steer", ["Move the mouse", "left and right to steer"]),
        ("star", ["Collect stars on", "the way up"]),
        ("fire", ["Click to throw a star", "at a monster"]),
        ("monster", ["Stomp monsters from above", "but never jump into them"]),
    ]
    y = 222
    for kind, lines in rows:
        ix = 100
        if kind == "hero":
            sp = render_sprite(lambda cc: draw_player(cc, frames["up"][0]), 48, 64, 1)
            paste_scaled(c, sp, ix - 24, y - 38)
            pl = render_sprite(lambda cc: draw_platform(cc, "awake"), 96, 48, 1)
            paste_scaled(c, pl, ix - 48 * 0.6 - 20, y + 14)
        elif kind == "steer":
            mouse_icon(c, ix, y + 4, 0.9, arrows=True)
        elif kind == "star":
            st = render_sprite(lambda cc: draw_star(cc, 2), 28, 28, 2)
            paste_scaled(c, st, ix - 28, y - 24)
        elif kind == "fire":
            mouse_icon(c, ix - 12, y + 6, 0.9, click=True)
            st = render_sprite(lambda cc: draw_star(cc, 5), 28, 28, 1)
            paste_scaled(c, st, ix + 12, y - 24)
        elif kind == "monster":
            mn = render_sprite(lambda cc: draw_monster(cc, 0), 48, 80, 1)
            paste_scaled(c, mn, ix - 24, y - 26)
            sp = render_sprite(lambda cc: draw_player(cc, frames["down"][1]), 48, 64, 1)
            paste_scaled(c, sp, ix - 2, y - 70)
        for j, line in enumerate(lines):
            c.text(line, 152, y - 9 + j * 26, 17, ink, font_path=VERA_BOLD if j == 0 else VERA,
                   anchor="lm")
        y += 100
    c.text("Click to begin", 240, 760, 22, hexc("#ffffff"), outline=OUT, outline_width=2.4)
    return c


def make_postgame(frames):
    c = Canvas(W, H)
    sky(c, top="#3b2f7a", mid="#b06aa8", bottom="#ffc58a", seed=5)
    c.fill(circle(240, 800, 330), hexc("#ffe7a8"), alpha=falloff(240, 800, 330, 0.8, 1.5))
    draw_cloud(c, 1, 250, 420, 1.0, 0.9, alpha=0.45)
    draw_cloud(c, 3, -40, 250, 0.9, 0.8, alpha=0.4)
    logo(c, "GAME OVER", 240, 200, 66, top=hexc("#ffe58a"), bottom=hexc("#ff5e7a"))
    hero = render_sprite(lambda cc: draw_player(cc, frames["die"][4]), 48, 64, 3)
    paste_scaled(c, hero, 240 - 72, 330)
    for x, y, k in ((96, 470, 1), (350, 300, 4), (380, 660, 6)):
        st = render_sprite(lambda cc: draw_star(cc, k), 28, 28, 1)
        paste_scaled(c, st, x, y)
    c.text("What a climb!", 240, 580, 26, hexc("#ffffff"), outline=OUT, outline_width=2.6)
    c.text("Rest a moment and try again", 240, 620, 18, hexc("#ffffff"), outline=OUT, outline_width=2.2)
    c.text("Click to continue", 240, 760, 22, hexc("#ffffff"), outline=OUT, outline_width=2.4)
    return c


# ------------------------------------------------------------------ output


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                             "assets")
    only = set(sys.argv[2:])

    def want(name):
        return not only or name in only

    def path(*p):
        full = os.path.join(out, *p)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        return full

    frames = player_frames()
    if want("player"):
        for anim, poses in frames.items():
            for i, p in enumerate(poses):
                c = Canvas(48, 64)
                draw_player(c, p)
                try:
                    save_sprite(c, path("graphics", "player", anim, "%d.png" % (i + 1)))
                except ValueError as e:
                    raise ValueError("player %s %d: %s" % (anim, i + 1, e))
    if want("monster"):
        for i in range(6):
            c = Canvas(48, 80)
            draw_monster(c, i)
            save_sprite(c, path("graphics", "monster", "walk", "%d.png" % (i + 1)))
        for i in range(7):
            c = Canvas(48, 80)
            draw_monster(c, i, mode="die")
            save_sprite(c, path("graphics", "monster", "die", "%d.png" % (i + 1)))
    if want("star"):
        for i in range(8):
            c = Canvas(28, 28)
            draw_star(c, i)
            save_sprite(c, path("graphics", "star", "%d.png" % (i + 1)))
    if want("platforms"):
        for kind, sub in (("asleep", "solid/asleep"), ("awake", "solid/awake"), ("normal", "impervious/normal"),
                          ("touched", "impervious/touched")):
            c = Canvas(96, 48)
            draw_platform(c, kind)
            save_sprite(c, path("graphics", "platforms", sub + ".png"))
    if want("spring"):
        c = Canvas(32, 64)
        draw_spring(c)
        save_sprite(c, path("graphics", "spring", "1.png"))
    if want("clouds"):
        for k in (1, 2, 3):
            c = Canvas(200, 128)
            draw_cloud(c, k, 0, 8)
            save_sprite(c, path("graphics", "clouds", "%d.png" % k), min_alpha=1)
    if want("background"):
        save_opaque(make_background(), path("graphics", "backgrounds", "1.png"))
    if want("floor"):
        save_sprite(make_floor(), path("graphics", "floor", "front", "1.png"), min_alpha=1, border=False)
    if want("title"):
        save_opaque(make_title(frames), path("titlescreens", "480x800.png"))
    if want("start"):
        save_sprite(make_start(), path("titlescreens", "start.png"), min_alpha=1)
    if want("prestart"):
        save_opaque(make_prestart(frames), path("prestartscreen", "prestartscreen.png"))
    if want("postgame"):
        save_opaque(make_postgame(frames), path("postgamescreen", "postgamescreen.png"))


if __name__ == "__main__":
    main()
