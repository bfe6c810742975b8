"""What the B-rep kernel itself says about some faces of a STEP file, for the tests to hold
the converted model against.  Runs under the kernel's interpreter, on its own:

    /usr/bin/python3 kernel_probe.py < [{"path": ..., "faces": {"7": [[x, y, z], ...]}}, ...]

For each face: its surface kind, its normal at each point given (cm) as the kernel's face
evaluation gives it (orientation included), and its edges in the kernel's order with their
kind, whether they are closed, a seam of the face or degenerate, and their end points and
centre (cm).
"""
import json
import sys

sys.path.append("/usr/lib/freecad-python3/lib")
import FreeCAD  # noqa: E402
import Part  # noqa: E402


def cm(v):
    return [v.x / 10.0, v.y / 10.0, v.z / 10.0]


def edge_facts(edge, face):
    facts = {"degenerate": edge.Degenerated, "seam": edge.isSeam(face), "closed": edge.isClosed()}
    if not edge.Degenerated:
        curve = edge.Curve
        facts["kind"] = type(curve).__name__
        facts["start"] = cm(edge.valueAt(edge.FirstParameter))
        facts["end"] = cm(edge.valueAt(edge.LastParameter))
        facts["center"] = cm(curve.Center) if hasattr(curve, "Center") else None
    return facts


def probe(request):
    faces = Part.read(request["path"]).Solids[0].Faces
    out = {}
    for index, points in request["faces"].items():
        face = faces[int(index)]
        normals = []
        for p in points:
            u, v = face.Surface.parameter(FreeCAD.Vector(*[c * 10.0 for c in p]))
            n = face.normalAt(u, v)
            normals.append([n.x, n.y, n.z])
        out[index] = {"kind": type(face.Surface).__name__, "normals": normals,
                      "edges": [edge_facts(e, face) for e in face.Edges]}
    return out


json.dump([probe(request) for request in json.load(sys.stdin)], sys.stdout)
