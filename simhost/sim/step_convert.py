"""Converts STEP files into model files (``sim.step_model``) through a real B-rep kernel.

Runs under the kernel's own interpreter (Debian's ``freecad-python3``, from
``/usr/bin/python3``), never inside the simulated host:

    python3 -m sim.step_convert [--jobs N] SOURCE.stp TARGET.json [SOURCE TARGET ...]

with the folder that holds ``sim`` on PYTHONPATH.  Each target is written whole or not at
all; a file that cannot be converted is named on standard error and the exit status is 1.

What the model holds, and how it is taken from the kernel:
- bodies: the solids of the file, in the kernel's order (free shells and surfaces are no
  solid and are left out); faces and edges in the kernel's order per solid;
- an edge's faces: found once through a map of the solid's edges by hash, compared with
  ``isSame``, in the order of the faces;
- seam edges (where a periodic face meets itself) and degenerate edges (a cone's apex, a
  sphere's pole) are artefacts of this kernel: the host's kernel lists no edge there, so a
  full hole wall has just its two circles.  They are left out of faces' and bodies' edge
  lists alike;
- lengths in cm (the kernel gives mm);
- surfaces: plane, cylinder, cone, sphere, torus as such, every other kind as free-form;
  curves: line, full circle, arc (centre, normal, reference vector, radius, start and end
  angle: the kernel's own, the start brought into [0, 2 pi)), full ellipse, elliptical arc
  (likewise), every other kind as free-form (points along it and its length);
- a point on each edge (the middle of its parameter range) and on each face (inside it
  where the kernel finds such a point near the middle of its parameter box, else on its
  boundary);
- normals out of the material: the kernel's own (the surface's normal at (u, v), turned
  round on a reversed face).  For planes, cylinders and cones the simulated host computes
  them from the surface and a reversed flag; the flag is derived here from the kernel's
  normal and checked against it at the face's point and at each of its edges' points.
  Other faces keep the kernel's normals at exactly those points.
"""

import argparse
import hashlib
import json
import math
import os
import sys
import tempfile

from sim import brep, step_model

KERNEL_LIB = "/usr/lib/freecad-python3/lib"
MM_PER_CM = 10.0
TWO_PI = 2.0 * math.pi
# How closely the simulated host's normals and arc ends must agree with the kernel's.
NORMAL_AGREEMENT = 1e-7     # 1 - |cos| of the angle between them
POINT_AGREEMENT_CM = 1e-7

_kernel_modules = None


class ConversionError(Exception):
    pass


def _kernel():
    """The kernel's modules (FreeCAD, Part), imported on first use."""
    global _kernel_modules
    if _kernel_modules is None:
        if KERNEL_LIB not in sys.path:
            sys.path.append(KERNEL_LIB)
        import FreeCAD  # Part needs it loaded first
        import Part
        _kernel_modules = (FreeCAD, Part)
    return _kernel_modules


def cm(v):
    """A kernel point (mm) as a tuple in cm (no negative zeros)."""
    return (v.x / MM_PER_CM + 0.0, v.y / MM_PER_CM + 0.0, v.z / MM_PER_CM + 0.0)


def direction(v):
    x, y, z = brep.unit((v.x, v.y, v.z))
    return (x + 0.0, y + 0.0, z + 0.0)


def convert(step_path):
    """The model of the STEP file at ``step_path`` as plain JSON data."""
    with open(step_path, "rb") as f:
        sha256 = hashlib.sha256(f.read()).hexdigest()
    shape = _read_shape(step_path)
    solids = shape.Solids
    if not solids:
        raise ConversionError("it holds no solid")
    bodies = [_body(solid, f"Body{n}") for n, solid in enumerate(solids, 1)]
    boxes = [solid.optimalBoundingBox() for solid in solids]
    lo = [min(getattr(b, f"{a}Min") for b in boxes) / MM_PER_CM for a in "XYZ"]
    hi = [max(getattr(b, f"{a}Max") for b in boxes) / MM_PER_CM for a in "XYZ"]
    return {"format": step_model.FORMAT,
            "source": {"name": os.path.basename(step_path), "sha256": sha256},
            "bounds": [lo, hi], "bodies": bodies}


def _read_shape(step_path):
    """The kernel's shape of a STEP file.  The kernel takes a path as UTF-8 text only: a
    file whose name is not is read through a link of a plain name."""
    try:
        os.fsencode(step_path).decode("utf-8")
    except UnicodeDecodeError:
        with tempfile.TemporaryDirectory(prefix="step-convert-") as folder:
            link = os.path.join(folder, "part" + os.path.splitext(step_path)[1])
            os.symlink(os.path.abspath(step_path), link)
            return _kernel_read(link)
    return _kernel_read(step_path)


def _kernel_read(path):
    try:
        return _kernel()[1].read(path)
    except Exception as error:  # the kernel raises its own error types
        raise ConversionError(f"the kernel cannot read it: {error}") from None


def _body(solid, name):
    faces, edges = solid.Faces, solid.Edges
    by_hash = {}
    for j, edge in enumerate(edges):
        by_hash.setdefault(edge.hashCode(), []).append((j, edge))
    face_edges = [[] for _ in faces]
    edge_faces = [[] for _ in edges]
    for i, face in enumerate(faces):
        for edge in face.Edges:
            if edge.Degenerated or edge.isSeam(face):
                continue
            for j, candidate in by_hash.get(edge.hashCode(), ()):
                if candidate.isSame(edge):
                    break
            else:
                raise ConversionError(f"{name}: an edge of face {i} is not among the solid's")
            face_edges[i].append(j)
            edge_faces[j].append(i)
    kept = [j for j in range(len(edges)) if edge_faces[j]]
    number = {j: k for k, j in enumerate(kept)}
    edge_data = [_edge(edges[j], edge_faces[j]) for j in kept]
    face_data = []
    for i, face in enumerate(faces):
        mine = [number[j] for j in face_edges[i]]
        face_data.append(_face(face, mine, [edge_data[k]["point"] for k in mine],
                               f"{name} face {i}"))
    return {"name": name, "faces": face_data, "edges": edge_data}


# --- faces ---------------------------------------------------------------------------------

def _surface(surface):
    kind = type(surface).__name__
    if kind == "Plane":
        return brep.PlaneSurface(cm(surface.Position), direction(surface.Axis))
    if kind == "Cylinder":
        return brep.CylinderSurface(cm(surface.Center), direction(surface.Axis),
                                    surface.Radius / MM_PER_CM)
    if kind == "Cone":
        # Ours: the axis points towards the apex and the half angle is positive; the
        # kernel's axis may point either way, its semi-angle carrying the sign.
        towards_apex = -1.0 if surface.SemiAngle > 0 else 1.0
        axis = brep.scale(direction(surface.Axis), towards_apex)
        return brep.ConeSurface(cm(surface.Center), axis, surface.Radius / MM_PER_CM,
                                abs(surface.SemiAngle))
    if kind == "Sphere":
        return brep.SphereSurface(cm(surface.Center), surface.Radius / MM_PER_CM)
    if kind == "Toroid":
        return brep.TorusSurface(cm(surface.Center), direction(surface.Axis),
                                 surface.MajorRadius / MM_PER_CM,
                                 surface.MinorRadius / MM_PER_CM)
    return brep.NurbsSurface()


def _kernel_normal(face, u, v):
    n = face.Surface.normal(u, v)
    if face.Orientation == "Reversed":
        n = -n
    return direction(n)


def _point_in_face(face):
    """(u, v) of a point inside the face: the middle of its parameter box, or the first of
    a grid of points that lies inside; on its boundary when none does."""
    u0, u1, v0, v1 = face.ParameterRange
    candidates = [(0.5, 0.5)] + [((i + 0.5) / n, (j + 0.5) / n)
                                 for n in (4, 8) for i in range(n) for j in range(n)]
    for a, b in candidates:
        u, v = u0 + a * (u1 - u0), v0 + b * (v1 - v0)
        if face.isPartOfDomain(u, v):
            return u, v
    edge = face.Edges[0]
    return face.Surface.parameter(edge.valueAt(0.5 * (edge.FirstParameter + edge.LastParameter)))


def _face(face, edges, edge_points, where):
    surface = face.Surface
    record = _surface(surface)
    u, v = _point_in_face(face)
    point = cm(surface.value(u, v))
    samples = [(point, (u, v))]
    for p in edge_points:
        samples.append((p, surface.parameter(_kernel_vector(p))))
    data = {"surface": step_model.encode_record(record), "reversed": False,
            "point": list(point), "edges": edges}
    if isinstance(record, step_model.COMPUTED_NORMALS):
        data["reversed"] = _reversed_flag(face, record, samples, where)
        return data
    normals = []
    for p, (su, sv) in samples:
        try:
            normals.append([list(p), list(_kernel_normal(face, su, sv))])
        except Exception:  # no normal at a singular point (a pole): ask elsewhere
            continue
    data["normals"] = normals
    return data


def _kernel_vector(p):
    return _kernel()[0].Vector(p[0] * MM_PER_CM, p[1] * MM_PER_CM, p[2] * MM_PER_CM)


def _reversed_flag(face, record, samples, where):
    """Whether the face's normal is opposite to the surface's natural one, checked at every
    sample point where both are defined."""
    flags = set()
    for p, (u, v) in samples:
        natural = brep.surface_normal(record, p)
        if natural is None:       # on a cone's axis
            continue
        cos = brep.dot(natural, _kernel_normal(face, u, v))
        if abs(cos) < 1.0 - NORMAL_AGREEMENT:
            raise ConversionError(f"{where}: our normal and the kernel's differ at {p}")
        flags.add(cos < 0.0)
    if len(flags) != 1:
        raise ConversionError(f"{where}: no point to orient the face by, or both ways")
    return flags.pop()


# --- edges ---------------------------------------------------------------------------------

def _curve(edge):
    first, last = edge.FirstParameter, edge.LastParameter
    try:
        curve = edge.Curve
    except TypeError:       # a kind the kernel's Python side does not wrap (an offset curve)
        curve = None
    kind = type(curve).__name__
    full = abs((last - first) - TWO_PI) < 1e-9
    if kind == "Line":
        return brep.LineCurve(cm(edge.valueAt(first)), cm(edge.valueAt(last)))
    if kind == "Circle":
        center, normal, radius = cm(curve.Center), direction(curve.Axis), curve.Radius / MM_PER_CM
        if full:
            return brep.CircleCurve(center, normal, radius)
        start = math.fmod(first, TWO_PI) % TWO_PI
        return brep.ArcCurve(center, normal, direction(curve.XAxis), radius, start,
                             start + (last - first))
    if kind == "Ellipse":
        center, normal, major = cm(curve.Center), direction(curve.Axis), direction(curve.XAxis)
        a, b = curve.MajorRadius / MM_PER_CM, curve.MinorRadius / MM_PER_CM
        if full:
            return brep.EllipseCurve(center, normal, major, a, b)
        start = math.fmod(first, TWO_PI) % TWO_PI
        return brep.EllipticalArcCurve(center, normal, major, a, b, start,
                                       start + (last - first))
    points = tuple(cm(edge.valueAt(first + k * (last - first) / 8)) for k in range(9))
    return brep.NurbsCurve(points, edge.Length / MM_PER_CM)


def _edge(edge, faces):
    record = _curve(edge)
    if isinstance(record, (brep.ArcCurve, brep.EllipticalArcCurve)):
        _check_ends(edge, record)
    point = cm(edge.valueAt(0.5 * (edge.FirstParameter + edge.LastParameter)))
    return {"curve": step_model.encode_record(record), "point": list(point), "faces": faces}


def _check_ends(edge, record):
    """Our arc's ends, worked out from its angles, are the kernel's."""
    for angle, kernel in ((record.start_angle, edge.FirstParameter),
                          (record.end_angle, edge.LastParameter)):
        ours = _arc_point(record, angle)
        if math.dist(ours, cm(edge.valueAt(kernel))) > POINT_AGREEMENT_CM:
            raise ConversionError(f"an arc's end differs from the kernel's: {ours}")


def _arc_point(record, angle):
    if isinstance(record, brep.ArcCurve):
        u, r1, r2 = record.reference, record.radius, record.radius
    else:
        u, r1, r2 = record.major_axis, record.major_radius, record.minor_radius
    v = brep.cross(record.normal, u)
    return brep.add(record.center, brep.add(brep.scale(u, r1 * math.cos(angle)),
                                            brep.scale(v, r2 * math.sin(angle))))


# --- files ---------------------------------------------------------------------------------

def convert_file(pair):
    """Convert one (source, target) pair; gives (source, None) or (source, error text)."""
    source, target = pair
    try:
        model = convert(source)
    except Exception as error:
        return source, f"{type(error).__name__}: {error}"
    try:
        _write(model, target)
    except OSError as error:
        return source, f"cannot write its model {target}: {error.strerror}"
    return source, None


def _write(model, target):
    """Write the model whole, under a temporary name first: a reader never sees half of it,
    and what stood at ``target`` (a damaged model, a link) is replaced, not written through."""
    folder = os.path.dirname(os.path.abspath(target))
    os.makedirs(folder, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".converting-", suffix=".json")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(model, f, separators=(",", ":"))
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(prog="step_convert", description=__doc__.split("\n")[0])
    parser.add_argument("--jobs", type=int, default=1, help="files converted at once")
    parser.add_argument("files", nargs="+", metavar="SOURCE TARGET")
    args = parser.parse_args(argv)
    if len(args.files) % 2:
        parser.error("give the files as SOURCE TARGET pairs")
    pairs = list(zip(args.files[0::2], args.files[1::2]))
    jobs = max(1, min(args.jobs, len(pairs)))
    if jobs == 1:
        results = map(convert_file, pairs)
    else:
        import multiprocessing
        # The kernel is imported in the workers only, so that nothing of it is forked.
        pool = multiprocessing.get_context("fork").Pool(jobs)
        results = pool.imap_unordered(convert_file, pairs)
    failed = 0
    for source, error in results:
        if error is not None:
            failed += 1
            print(f"{source}: {error}", file=sys.stderr)
    if jobs > 1:
        pool.close()
        pool.join()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
