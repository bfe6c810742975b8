#!/usr/bin/python3
"""Count the holes of real STEP parts per side, by probing the solid, without the add-in.

For every side of a part (+Z, -Z, +X, -X, +Y, -Y of the part's own coordinates) it counts
the round holes whose axis is parallel to that side's direction and that a drill can enter
from that side. Nothing here follows the add-in's rules: the kernel only supplies the
cylinder faces (where a hole might be, and its exact radius) and a tessellation of the
solid; every decision is a point-in-material probe along lines parallel to the axis:

- a wall is a hole wall when, at some height, a full ring just outside its radius is
  material (no slot end, fillet or other partial cylinder) and the disc inside it is empty
  at every height (no boss, no groove island);
- a hole can be entered from a side when the cylinder of its opening is free of material
  from the opening out to beyond the part;
- from the opening inward, coaxial walls join the hole while they step down (a step or a
  cone between them, no cavity); a wall of the same diameter joins it also across a
  cavity (the same drill goes on); a wider wall, an undercut, ends it;
- a hole goes through when the disc just past its far end is empty; otherwise it is blind
  (a floor that is only partly cut away still has material under the drill).

Runs under the kernel's own interpreter:
    /usr/bin/python3 tools/count_real_holes.py [--details] [--json OUT] [--check TABLE] [PATH ...]
Without paths it takes every part of ../shared/realworld beside the repository.
"""

import argparse
import json
import math
import multiprocessing
import os
import re
import sys
from collections import Counter

sys.path.append('/usr/lib/freecad-python3/lib')

import numpy as np  # noqa: E402

import FreeCAD  # noqa: E402,F401  (loads the kernel before Part)
import Part  # noqa: E402

SIDES = ('+Z', '-Z', '+X', '-X', '+Y', '-Y')
AXIS_INDEX = {'X': 0, 'Y': 1, 'Z': 2}

# Lengths in mm.  The tessellation's chord error must stay well below the probe offsets:
# a probe just inside a wall must not land on the material side of a chord.
MESH_DEFLECTION = 0.005
WALL_OFFSET = 0.05         # how far outside a wall the "material around it" ring lies
INNER_OFFSET = 0.03        # how far inside a wall the "free for the drill" ring lies
PAST_END = 0.1             # how far past a hole's end its bottom is probed
RING_ANGLES = 36
SAME_RADIUS = 1e-3
SAME_POSITION = 1e-3
TOUCH = 1e-3
AXIS_PARALLEL = 1e-9       # 1 - |cos| of a cylinder axis against a coordinate axis
# Irrational nudges keep probe lines off mesh vertices and edges, which lie on the
# part's round coordinates and on hole axes.
NUDGE = (math.pi * 1.1e-5, math.e * 0.9e-5)

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The add-in's thread table is the one source of the tap-drill windows; they only name sizes
# here, widened by 1e-5 mm at each end.
THREAD_TABLE = os.path.join(REPO, 'orlet', 'analysis', 'thread_table.cpp')
THREAD_EPSILON = 1e-5


def thread_windows(path=THREAD_TABLE):
    """(designation, lower, upper) of every row of the add-in's thread table, in table order."""
    with open(path, encoding='utf-8') as f:
        rows = re.findall(r'\{"(M[0-9.]+x[0-9.]+)",\s*([0-9.]+),\s*([0-9.]+),', f.read())
    if not rows:
        raise SystemExit(f'no thread rows found in {path}')
    return [(name, float(lower), float(upper)) for name, lower, upper in rows]


THREAD_WINDOWS = thread_windows()


def thread_size(diameter_mm):
    for designation, lower, upper in THREAD_WINDOWS:
        if lower - THREAD_EPSILON <= diameter_mm <= upper + THREAD_EPSILON:
            return designation
    return None


class LineProbe:
    """Where lines parallel to a coordinate axis cross the surface of a tessellated solid.

    Each axis gets a grid over the other two coordinates holding the triangles whose
    projection overlaps a cell, so one line meets only the triangles of its cell.
    """

    CELLS = 256

    def __init__(self, shape):
        points, triangles = [], []
        for solid in shape.Solids:
            verts, tris = solid.tessellate(MESH_DEFLECTION)
            base = len(points)
            points.extend((v.x, v.y, v.z) for v in verts)
            triangles.extend((a + base, b + base, c + base) for a, b, c in tris)
        self.corners = np.asarray(points, dtype=float)[np.asarray(triangles, dtype=np.int64)]
        self.grids = {}

    def _grid(self, axis):
        if axis in self.grids:
            return self.grids[axis]
        i, j = [a for a in range(3) if a != axis]
        corners = self.corners
        p0, p1, p2 = corners[:, 0], corners[:, 1], corners[:, 2]
        area = (p1[:, i] - p0[:, i]) * (p2[:, j] - p0[:, j]) - (p2[:, i] - p0[:, i]) * (p1[:, j] - p0[:, j])
        keep = np.abs(area) > 1e-14  # triangles seen edge-on are never crossed
        tri = corners[keep]
        lo = tri[:, :, [i, j]].min(axis=1)
        hi = tri[:, :, [i, j]].max(axis=1)
        origin = lo.min(axis=0) - 1e-6
        size = (hi.max(axis=0) + 1e-6 - origin) / self.CELLS
        c0 = np.clip(((lo - origin) // size).astype(np.int64), 0, self.CELLS - 1)
        c1 = np.clip(((hi - origin) // size).astype(np.int64), 0, self.CELLS - 1)
        spans = (c1[:, 0] - c0[:, 0] + 1) * (c1[:, 1] - c0[:, 1] + 1)
        owner = np.repeat(np.arange(len(tri)), spans)
        offset = np.arange(len(owner)) - np.repeat(np.cumsum(spans) - spans, spans)
        width = np.repeat(c1[:, 1] - c0[:, 1] + 1, spans)
        ci = np.repeat(c0[:, 0], spans) + offset // width
        cj = np.repeat(c0[:, 1], spans) + offset % width
        cell = ci * self.CELLS + cj
        order = np.argsort(cell, kind='stable')
        starts = np.searchsorted(cell[order], np.arange(self.CELLS * self.CELLS + 1))
        grid = (i, j, tri, origin, size, owner[order], starts)
        self.grids[axis] = grid
        return grid

    def crossings(self, axis, a, b):
        """Sorted coordinates along `axis` where the line at (a, b) crosses the surface."""
        i, j, tri, origin, size, owner, starts = self._grid(axis)
        a += NUDGE[0]
        b += NUDGE[1]
        ci = int((a - origin[0]) // size[0])
        cj = int((b - origin[1]) // size[1])
        if not (0 <= ci < self.CELLS and 0 <= cj < self.CELLS):
            return np.empty(0)
        cell = ci * self.CELLS + cj
        t = tri[owner[starts[cell]:starts[cell + 1]]]
        if len(t) == 0:
            return np.empty(0)
        x0, y0 = t[:, 0, i], t[:, 0, j]
        x1, y1 = t[:, 1, i], t[:, 1, j]
        x2, y2 = t[:, 2, i], t[:, 2, j]
        d = (y1 - y2) * (x0 - x2) + (x2 - x1) * (y0 - y2)
        with np.errstate(divide='ignore', invalid='ignore'):   # needles give NaN: no hit
            l0 = ((y1 - y2) * (a - x2) + (x2 - x1) * (b - y2)) / d
            l1 = ((y2 - y0) * (a - x2) + (x0 - x2) * (b - y2)) / d
            l2 = 1.0 - l0 - l1
            hit = (l0 >= 0) & (l1 >= 0) & (l2 >= 0)
            z = l0 * t[:, 0, axis] + l1 * t[:, 1, axis] + l2 * t[:, 2, axis]
        return np.sort(z[hit])


class AxisLine:
    """Probes around one axis line: position (a, b) across the axis, coordinates t along it."""

    def __init__(self, probe, axis, a, b):
        self.probe, self.axis, self.a, self.b = probe, axis, a, b
        self.cache = {}

    def _line(self, radius, angle):
        key = (round(radius, 9), round(angle, 9))
        if key not in self.cache:
            self.cache[key] = self.probe.crossings(
                self.axis, self.a + radius * math.cos(angle), self.b + radius * math.sin(angle))
        return self.cache[key]

    @staticmethod
    def ring(radius, count=RING_ANGLES):
        if radius <= 0:
            return [(0.0, 0.0)]
        # Started off the coordinate directions, where partial walls tend to end.
        return [(radius, 2 * math.pi * (k + 0.37) / count) for k in range(count)]

    def inside(self, radius, angle, t):
        hits = self._line(radius, angle)
        return bool(np.count_nonzero(hits > t) % 2)

    def material(self, points, t):
        """How many of the (radius, angle) points at height t lie in material, of how many."""
        return sum(self.inside(r, ang, t) for r, ang in points), len(points)

    def free_beyond(self, radius, angle, t, sign):
        hits = self._line(radius, angle)
        return not np.any(sign * (hits - t) > 0)

    def free_between(self, radius, angle, t0, t1):
        lo, hi = min(t0, t1), max(t0, t1)
        hits = self._line(radius, angle)
        return not np.any((hits > lo) & (hits < hi))


def axis_of(surface):
    """The coordinate axis a cylinder's axis is parallel to, or None."""
    d = surface.Axis
    for name, comp in (('X', d.x), ('Y', d.y), ('Z', d.z)):
        if 1.0 - abs(comp) < AXIS_PARALLEL:
            return name
    return None


class Wall:
    """The cylinder faces of one radius on one axis line that touch along it."""

    def __init__(self, radius, lo, hi, faces):
        self.radius, self.lo, self.hi, self.faces = radius, lo, hi, faces
        self.kind = None   # 'hole', 'boss', 'open' (does not close), 'island', 'odd'

    def end(self, sign):
        """The wall's end towards the side of `sign` (+1: the high end)."""
        return self.hi if sign > 0 else self.lo


def face_point(face):
    """A (u, v) inside the trimmed face, the middle when it is inside."""
    u0, u1, v0, v1 = face.ParameterRange
    for fu, fv in ((0.5, 0.5), (0.25, 0.5), (0.75, 0.5), (0.5, 0.25), (0.5, 0.75),
                   (0.1, 0.5), (0.9, 0.5), (0.25, 0.25), (0.75, 0.75)):
        u, v = u0 + fu * (u1 - u0), v0 + fv * (v1 - v0)
        if face.isPartOfDomain(u, v):
            return u, v
    return 0.5 * (u0 + u1), 0.5 * (v0 + v1)


def collect_axis_lines(shape, probe):
    """Cylinder faces grouped by axis line: [(axis name, AxisLine, [(radius, lo, hi, face, angle)])]."""
    lines = []
    for face in shape.Faces:
        surface = face.Surface
        if not isinstance(surface, Part.Cylinder):
            continue
        name = axis_of(surface)
        if name is None:
            continue
        k = AXIS_INDEX[name]
        i, j = [x for x in range(3) if x != k]
        centre = surface.Center
        a, b = centre[i], centre[j]
        u, v = face_point(face)
        point = surface.value(u, v)
        angle = math.atan2(point[j] - b, point[i] - a)
        along = [q[k] for edge in face.Edges for q in edge.discretize(Deflection=1e-4)]
        lo, hi = min(along), max(along)
        entry = (surface.Radius, lo, hi, face, angle, point[k])
        for line_name, line, entries in lines:
            if line_name == name and abs(line.a - a) < SAME_POSITION and abs(line.b - b) < SAME_POSITION:
                entries.append(entry)
                break
        else:
            lines.append((name, AxisLine(probe, k, a, b), [entry]))
    return lines


def build_walls(line, entries):
    """Concave faces of one radius that touch along the axis become one wall, then classified."""
    walls = []
    concave = []
    for radius, lo, hi, face, angle, t in entries:
        outside = line.inside(radius + WALL_OFFSET, angle, t)
        inner = line.inside(max(radius - WALL_OFFSET, 0.0), angle, t)
        if outside and not inner:
            concave.append((radius, lo, hi, face))
        else:
            wall = Wall(radius, lo, hi, [face])
            wall.kind = 'boss' if inner and not outside else 'odd'
            walls.append(wall)
    concave.sort(key=lambda e: (e[0], e[1]))
    merged = []
    for radius, lo, hi, face in concave:
        last = merged[-1] if merged else None
        if last and abs(last.radius - radius) < SAME_RADIUS and lo <= last.hi + TOUCH:
            last.hi = max(last.hi, hi)
            last.faces.append(face)
        else:
            merged.append(Wall(radius, lo, hi, [face]))
    for wall in merged:
        wall.kind = classify_concave(line, wall)
    return merged + walls


def sample_heights(lo, hi, count=9):
    return [lo + (hi - lo) * (k + 0.5) / count for k in range(count)]


def disc(line, radius):
    """Points filling the disc inside a wall, up to just inside it."""
    points = line.ring(0.0)
    for f in (0.25, 0.5, 0.75):
        points += line.ring(f * radius, 24)
    return points + line.ring(max(radius - INNER_OFFSET, 0.0))


def classify_concave(line, wall):
    """'hole' when the ring just outside the wall is all material at some height and the disc
    inside it is empty at every height; 'island' when material stands inside it; 'open'
    when the ring never closes (a slot end, a fillet, a hole broken open from the side)."""
    r = wall.radius
    around = line.ring(r + WALL_OFFSET)
    heights = sample_heights(wall.lo, wall.hi)
    if not any(line.material(around, t)[0] == RING_ANGLES for t in heights):
        return 'open'
    inside = disc(line, r)
    return 'island' if any(line.material(inside, t)[0] for t in heights) else 'hole'


class Hole:
    def __init__(self, axis_name, line, sign, walls):
        self.axis_name, self.line, self.sign, self.walls = axis_name, line, sign, walls
        self.through = None
        self.bottom = None    # 'through', 'blind' or 'partial'
        self.notes = []

    @property
    def diameters(self):
        out = []
        for wall in self.walls:
            d = round(2 * wall.radius, 3)
            if not out or abs(out[-1] - d) > 2 * SAME_RADIUS:
                out.append(d)
        return out

    def position(self):
        k = self.line.axis
        i, j = [x for x in range(3) if x != k]
        p = [0.0, 0.0, 0.0]
        p[i], p[j], p[k] = self.line.a, self.line.b, self.walls[0].end(self.sign)
        return [round(c, 3) + 0.0 for c in p]

    def record(self):
        d = self.diameters
        kind = 'Simple Hole' if len(d) == 1 else 'Counterbore'
        return {'position': self.position(), 'diameters': d, 'type': kind,
                'thread': thread_size(d[-1]), 'through': self.through}


def accessible(line, wall, sign):
    """The opening's cylinder is free of material from just past its end out beyond the part."""
    start = wall.end(sign) + sign * TOUCH
    r = max(wall.radius - INNER_OFFSET, 0.0)
    return all(line.free_beyond(rad, ang, start, sign) for rad, ang in line.ring(0.0) + line.ring(r, 12))


def bottom_of(line, wall, sign):
    """'through' when the disc just past the wall's inner end is empty, 'blind' when the ring
    just inside the wall is material there, else 'partial'."""
    t = wall.end(-sign) - sign * PAST_END
    r = max(wall.radius - INNER_OFFSET, 0.0)
    ring = line.ring(r)
    if line.material(disc(line, wall.radius), t)[0] == 0:
        return 'through'
    solid, total = line.material(ring, t)
    return 'blind' if solid == total else 'partial'


def walk(line, walls, first, sign, used):
    """The walls of the hole that opens at `first`, from the opening inward."""
    chain = [first]
    notes = []
    used.add(id(first))
    while True:
        cur = chain[-1]
        far = cur.end(-sign)
        ahead = [w for w in walls if id(w) not in used and sign * w.end(sign) <= sign * far + TOUCH]
        ahead.sort(key=lambda w: -sign * w.end(sign))
        if not ahead:
            break
        nxt = ahead[0]
        top = nxt.end(sign)
        if not line.free_between(0.0, 0.0, far, top):
            break    # material on the axis between them: a separate hole
        # A step or a cone between two walls is enclosed by material; a cavity is not.
        around = line.ring(cur.radius + WALL_OFFSET)
        contiguous = (sign * (far - top) <= TOUCH
                      or line.material(around, 0.5 * (far + top))[0] == RING_ANGLES)
        if abs(nxt.radius - cur.radius) < SAME_RADIUS:
            if not contiguous:
                notes.append('continues across a cavity')
        elif nxt.radius < cur.radius and contiguous:
            pass
        else:
            if nxt.radius > cur.radius and contiguous:
                notes.append('undercut below')
            break
        chain.append(nxt)
        used.add(id(nxt))
    return chain, notes


def holes_of_part(shape, probe):
    """{side: [Hole]} for one part."""
    found = {side: [] for side in SIDES}
    for name, line, entries in collect_axis_lines(shape, probe):
        walls = build_walls(line, entries)
        hole_walls = [w for w in walls if w.kind == 'hole']
        for sign in (+1, -1):
            side = ('+' if sign > 0 else '-') + name
            used = set()
            for wall in sorted(hole_walls, key=lambda w: -sign * w.end(sign)):
                if id(wall) in used or not accessible(line, wall, sign):
                    continue
                chain, notes = walk(line, hole_walls, wall, sign, used)
                hole = Hole(name, line, sign, chain)
                hole.bottom = bottom_of(line, chain[-1], sign)
                # A floor that is only partly cut away still has material under the drill.
                hole.through = hole.bottom == 'through'
                hole.notes = notes + ([] if hole.bottom != 'partial' else ['partly open past its end'])
                found[side].append(hole)
    return found


def mfcad_labels(path):
    """Face labels of an MFCAD++ file, in the order the kernel yields the faces."""
    with open(path, encoding='ascii', errors='replace') as f:
        text = f.read()
    return [int(m) for m in re.findall(r"ADVANCED_FACE\s*\(\s*'(\d+)'", text)]


def labelled_holes(shape, labels):
    """The number of distinct axis lines of faces labelled through hole (1) or blind hole (12)."""
    axes = set()
    for face, label in zip(shape.Faces, labels):
        if label in (1, 12) and isinstance(face.Surface, Part.Cylinder):
            s = face.Surface
            axes.add((label, round(s.Center.x, 2) if axis_of(s) != 'X' else None,
                      round(s.Center.y, 2) if axis_of(s) != 'Y' else None,
                      round(s.Center.z, 2) if axis_of(s) != 'Z' else None, axis_of(s)))
    return Counter(a[0] for a in axes)


def corpus_of(path):
    return os.path.basename(os.path.dirname(os.path.abspath(path)))


def part_files(paths):
    files = []
    for p in paths:
        if os.path.isdir(p):
            for root, _, names in sorted(os.walk(p)):
                files += [os.path.join(root, n) for n in sorted(names)
                          if n.lower().endswith(('.stp', '.step'))]
        else:
            files.append(p)
    return files


def count_part(path):
    """The holes of one file as plain records {side: [record]}, and for an MFCAD++ part its
    labelled through and blind holes beside the hole axes found."""
    shape = Part.read(path)
    found = holes_of_part(shape, LineProbe(shape))
    records = {side: [h.record() | ({'notes': h.notes} if h.notes else {}) for h in found[side]]
               for side in SIDES}
    check = None
    if corpus_of(path) == 'mfcadpp':
        labelled = labelled_holes(shape, mfcad_labels(path))
        axes = {(h.axis_name, round(h.line.a, 2), round(h.line.b, 2)) for s in SIDES for h in found[s]}
        check = (labelled[1], labelled[12], len(axes))
    return path, records, check


def describe(side, record):
    thread = f" {record['thread']}" if record['thread'] else ''
    notes = f" ({', '.join(record['notes'])})" if record.get('notes') else ''
    diameters = ' / '.join(f'{d:.3f}' for d in record['diameters'])
    return (f"    {side} at {record['position']}: {record['type']}{thread} {diameters} mm, "
            f"{'through' if record['through'] else 'blind'}{notes}")


def differences(expected, found):
    """Lines naming each hole of the hand tables that the count misses or reads otherwise, and
    each hole it finds beyond them; positions agree within 0.01 mm."""
    out = []
    for name, entry in expected['files'].items():
        base = os.path.basename(name)
        if base not in found:
            continue
        for side in SIDES:
            left = list(found[base][side])
            for hole in entry['sides'][side]:
                same = [r for r in left
                        if all(abs(a - b) < 0.01 for a, b in zip(r['position'], hole['position_mm']))]
                if not same:
                    out.append(f'{name} {side}: missing {hole}')
                    continue
                r = same[0]
                left.remove(r)
                if (r['diameters'], r['type'], r['thread'], r['through']) != (
                        hole['diameters_mm'], hole['type'], hole['thread'], hole['through']):
                    out.append(f'{name} {side}: expected {hole}, counted {r}')
            out += [f'{name} {side}: beyond the table {r}' for r in left]
    return out


def main(argv=None):
    default = os.path.normpath(os.path.join(REPO, '..', 'shared', 'realworld'))
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('paths', nargs='*', default=[default])
    parser.add_argument('--details', action='store_true', help='list every hole found')
    parser.add_argument('--json', help='write every hole found to this file')
    parser.add_argument('--check', metavar='TABLE',
                        help='compare with hand-worked tables (tests/realworld_expected.json)')
    parser.add_argument('--jobs', type=int, default=os.cpu_count() or 1)
    args = parser.parse_args(argv)

    files = part_files(args.paths)
    if args.jobs > 1 and len(files) > 1:
        with multiprocessing.Pool(min(args.jobs, len(files))) as pool:
            results = pool.map(count_part, files, chunksize=1)
    else:
        results = [count_part(f) for f in files]

    totals = {}
    everything = {}
    labels_differ = []
    label_totals = [0, 0, 0]
    print(f"{'file':40s} " + ' '.join(f'{s:>4s}' for s in SIDES) + '   all  labelled (through/blind) : axes found')
    for path, records, check in results:
        counts = [len(records[s]) for s in SIDES]
        row = totals.setdefault(corpus_of(path), [0] * len(SIDES))
        for n, c in enumerate(counts):
            row[n] += c
        name = os.path.basename(path)
        note = ''
        if check:
            through, blind, axes = check
            note = f'{through + blind} ({through}/{blind}) : {axes}'
            label_totals = [label_totals[0] + through, label_totals[1] + blind, label_totals[2] + axes]
            if through + blind != axes:
                labels_differ.append(name)
        print(f"{name:40s} " + ' '.join(f'{c:4d}' for c in counts) + f' {sum(counts):5d}  {note}')
        everything[name] = records
        if args.details:
            for s in SIDES:
                for record in records[s]:
                    print(describe(s, record))
    print()
    print(f"{'corpus':40s} " + ' '.join(f'{s:>4s}' for s in SIDES) + '   all')
    for corpus, row in totals.items():
        print(f"{corpus:40s} " + ' '.join(f'{c:4d}' for c in row) + f' {sum(row):5d}')
    if label_totals != [0, 0, 0]:
        print(f"\nMFCAD++ labels: {label_totals[0] + label_totals[1]} holes labelled "
              f"({label_totals[0]} through, {label_totals[1]} blind), {label_totals[2]} hole axes found; "
              f"files that differ: {', '.join(labels_differ) or 'none'}")
    if args.json:
        with open(args.json, 'w', encoding='utf-8') as f:
            json.dump(everything, f, indent=1)
    if args.check:
        with open(args.check, encoding='utf-8') as f:
            expected = json.load(f)
        diffs = differences(expected, everything)
        compared = sum(os.path.basename(n) in everything for n in expected['files'])
        print(f"\nAgainst {args.check}: {compared} files compared, {len(diffs)} differences")
        for line in diffs:
            print('  ' + line)
        return 1 if diffs else 0
    return 0


if __name__ == '__main__':
    sys.exit(main())
