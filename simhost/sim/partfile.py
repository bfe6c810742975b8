"""Part files: a part and its CAM setups described in JSON, built with ``sim.parts``.

``load(path)`` builds the bodies and returns one ``sim.session.SetupSpec`` per setup, ready
for ``Session.open_document``.  Lengths are cm, angles degrees.  The format:

    {
      "bodies": [                                   # loose bodies of the document
        {"name": "Plate",
         "plate": [20, 12, 1.5],                    # x, y, thickness ("block" is a synonym)
         "origin": [0, 0, 0],                       # lowest corner; optional
         "holes": [
           {"at": [3, 3], "stack": [[0.66, null]]},                 # through
           {"at": [6, 3], "stack": [[1.1, 0.6], [0.66, null]]},     # counterbore
           {"at": [9, 3], "stack": [["M6", 1.0]], "bottom": "cone"},# blind, tapped size
           {"at": [12, 3], "stack": [[0.8, 0.7]], "from_bottom": true},
           {"at": [15, 3], "stack": [[0.8, null]], "tilt": ["X", 2.0]},
           {"at": [18, 3], "stack": [[0.66, null]], "halves": true},
           {"at": [18, 6], "stack": [[0.66, 0.8]], "split_ends": true}
         ],
         "bosses": [{"at": [10, 8], "diameter": 2.0, "height": 1.0}],
         "grooves": [{"at": [15, 9], "outer_diameter": 2.4, "inner_diameter": 1.6,
                      "depth": 0.3}],
         "pockets": [{"corners": [[1, 10], [4, 11.5]], "depth": 0.5,   # null: through
                      "corner_radius": 0.3, "from_bottom": false}]}   # both optional
      ],
      "components": [                               # optional
        {"name": "Bracket", "bodies": [ ...bodies as above... ]}
      ],
      "occurrences": [                              # optional; placed components
        {"name": "Bracket:1", "component": "Bracket",
         "translation": [0, 20, 0], "rotation": ["Z", 90],           # both optional
         "context_available": true}                                  # optional
      ],
      "setups": [
        {"name": "Setup1",
         "models": ["Plate", "Bracket:1"],          # loose bodies, occurrences, or a
                                                    # component's own body "Bracket/Tab"
         "wcs": {"origin": [20, 0, 1.5], "x": [0, 1, 0], "z": [0, 0, 1]},  # optional
         "active": true}                            # optional, default true
      ]
    }

A hole's stack lists its segments from the opening inwards as [diameter, depth]; a depth of
null goes through; a diameter may be a thread size ("M3" ... "M12"), meaning the modelled
diameter of that tapped hole.  "bottom" is "flat" (default) or "cone" for a blind hole;
"halves" stores each bore as two half cylinders, "split_ends" each circle as two arcs.  A
pocket whose corner radius is half its shorter side is a slot.  The work coordinate system's
Y axis is Z x X.  See ``sim.parts`` for the shapes built.
"""

import json

from sim import parts

_BODY_KEYS = {"name", "plate", "block", "origin", "holes", "bosses", "grooves", "pockets"}
_HOLE_KEYS = {"at", "stack", "bottom", "from_bottom", "tilt", "halves", "split_ends"}
_BOSS_KEYS = {"at", "diameter", "height"}
_GROOVE_KEYS = {"at", "outer_diameter", "inner_diameter", "depth"}
_POCKET_KEYS = {"corners", "depth", "corner_radius", "from_bottom"}
_OCCURRENCE_KEYS = {"name", "component", "translation", "rotation", "context_available"}
_SETUP_KEYS = {"name", "models", "wcs", "active"}
_TOP_KEYS = {"bodies", "components", "occurrences", "setups"}


def load(path):
    """The setups of the part file at ``path``, as a list of ``SetupSpec``."""
    with open(path, encoding="utf-8") as f:
        return from_dict(json.load(f), str(path))


def from_dict(doc, where="part file"):
    """The setups of an already parsed part description."""
    from sim.session import SetupSpec  # the session builds on core; keep this module light

    _check_keys(doc, _TOP_KEYS, where)
    models = {}
    for spec in doc.get("bodies", []):
        body = _body(spec, where)
        _add_name(models, body.name, body, where)
    components = {}
    for spec in doc.get("components", []):
        _check_keys(spec, {"name", "bodies"}, f"{where}: component")
        bodies = [_body(b, where) for b in spec.get("bodies", [])]
        name = _name(spec, f"{where}: component")
        components[name] = parts.component(name, bodies)
        for body in bodies:
            _add_name(models, f"{name}/{body.name}", body, where)
    for spec in doc.get("occurrences", []):
        _check_keys(spec, _OCCURRENCE_KEYS, f"{where}: occurrence")
        name = _name(spec, f"{where}: occurrence")
        if spec.get("component") not in components:
            raise ValueError(f"{where}: occurrence {name!r}: unknown component "
                             f"{spec.get('component')!r}")
        rotation = spec.get("rotation")
        matrix = parts.transform(tuple(spec.get("translation", (0.0, 0.0, 0.0))),
                                 None if rotation is None else tuple(rotation))
        occ = parts.occurrence(components[spec["component"]], matrix, name,
                               bool(spec.get("context_available", True)))
        _add_name(models, name, occ, where)

    setups = []
    for spec in doc.get("setups", []):
        _check_keys(spec, _SETUP_KEYS, f"{where}: setup")
        name = _name(spec, f"{where}: setup")
        chosen = []
        for model in spec.get("models", []):
            if model not in models:
                raise ValueError(f"{where}: setup {name!r}: unknown model {model!r}")
            chosen.append(models[model])
        wcs = spec.get("wcs", {})
        _check_keys(wcs, {"origin", "x", "z"}, f"{where}: setup {name!r} wcs")
        matrix = parts.work_coordinate_system(wcs.get("origin", (0, 0, 0)),
                                              wcs.get("x", (1, 0, 0)), wcs.get("z", (0, 0, 1)))
        setups.append(SetupSpec(name, chosen, matrix, bool(spec.get("active", True))))
    return setups


def _body(spec, where):
    name = spec.get("name", "Body")
    here = f"{where}: body {name!r}"
    _check_keys(spec, _BODY_KEYS, here)
    size = spec.get("plate", spec.get("block"))
    if size is None or len(size) != 3:
        raise ValueError(f"{here}: give its size as \"plate\": [x, y, thickness]")
    builder = parts.block(*size, origin=tuple(spec.get("origin", (0.0, 0.0, 0.0))), name=name)

    def add_hole(hole):
        stack = [(_diameter(d, here), depth) for d, depth in hole["stack"]]
        tilt = hole.get("tilt")
        builder.hole(*hole["at"], stack, bottom=hole.get("bottom", "flat"),
                     from_bottom=bool(hole.get("from_bottom", False)),
                     tilt=None if tilt is None else tuple(tilt),
                     halves=bool(hole.get("halves", False)),
                     split_ends=bool(hole.get("split_ends", False)))

    def add_pocket(pocket):
        corners = [tuple(corner) for corner in pocket["corners"]]
        if len(corners) != 2 or any(len(corner) != 2 for corner in corners):
            raise TypeError("two corners of two numbers each")
        (x0, y0), (x1, y1) = corners
        builder.pocket(x0, y0, x1, y1, pocket["depth"],
                       corner_radius=pocket.get("corner_radius", 0.0),
                       from_bottom=bool(pocket.get("from_bottom", False)))

    _features(spec, "boss", _BOSS_KEYS, here, '"at": [x, y], "diameter" and "height"',
              lambda boss: builder.boss(*boss["at"], boss["diameter"], boss["height"]))
    _features(spec, "groove", _GROOVE_KEYS, here,
              '"at": [x, y], "outer_diameter", "inner_diameter" and "depth"',
              lambda groove: builder.groove(*groove["at"], groove["outer_diameter"],
                                            groove["inner_diameter"], groove["depth"]))
    _features(spec, "pocket", _POCKET_KEYS, here,
              '"corners": [[x0, y0], [x1, y1]] and "depth" (a number or null)', add_pocket)
    _features(spec, "hole", _HOLE_KEYS, here,
              '"at": [x, y] and "stack": [[diameter, depth or null], ...]', add_hole)
    try:
        return builder.build()
    except ValueError as e:
        raise ValueError(f"{here}: {e}") from None


def _features(spec, kind, allowed, here, needs, add):
    """Add each feature of the body's list of that kind ("bosses" for "boss")."""
    plural = {"boss": "bosses"}.get(kind, kind + "s")
    for n, feature in enumerate(spec.get(plural, []), 1):
        _check_keys(feature, allowed, f"{here} {kind} {n}")
        try:
            add(feature)
        except (KeyError, TypeError) as e:
            raise ValueError(f"{here} {kind} {n}: needs {needs} ({e!r})") from None


def _diameter(value, where):
    if isinstance(value, str):
        if value not in parts.TAPPED_DIAMETERS:
            raise ValueError(f"{where}: unknown thread size {value!r} "
                             f"(known: {', '.join(parts.TAPPED_DIAMETERS)})")
        return parts.TAPPED_DIAMETERS[value]
    return value


def _check_keys(spec, allowed, where):
    if not isinstance(spec, dict):
        raise ValueError(f"{where}: expected an object, got {type(spec).__name__}")
    unknown = set(spec) - allowed
    if unknown:
        raise ValueError(f"{where}: unknown key(s) {', '.join(sorted(unknown))}")


def _name(spec, where):
    name = spec.get("name")
    if not isinstance(name, str) or not name:
        raise ValueError(f"{where}: needs a \"name\"")
    return name


def _add_name(models, name, model, where):
    if name in models:
        raise ValueError(f"{where}: the name {name!r} is used twice")
    models[name] = model
