"""Tool libraries in the host's local format (the JSON the host keeps under
APPDATA/Autodesk/CAM360/libraries/Local): a top-level ``data`` list of tools and a
``version``.  Each tool has ``type``, ``unit`` ("millimeters" or "inches"), ``description``,
``guid``, ``geometry`` (``DC`` diameter, ``NOF`` flutes, ``thread-pitch``, lengths),
``expressions``, ``post-process`` and ``start-values``.

Sizes are given in the tool's unit.  ``omit`` drops geometry keys, e.g. ``omit=("DC",)``
for a tool that the host reads without a ``tool_diameter`` parameter.

    write_library(appdata, "Shop/Drills.json", [spot_drill(10), drill(6.8), tap_right_hand(8, 1.25)])
"""

import json
import os
import uuid

__all__ = ["MM", "INCHES", "FORMAT_VERSION", "tool", "spot_drill", "drill",
           "tap_right_hand", "thread_mill", "flat_end_mill", "library", "write_library",
           "local_library_dir"]

MM = "millimeters"
INCHES = "inches"
FORMAT_VERSION = 36

_UNIT_TEXT = {MM: "mm", INCHES: "in"}

# Expressions the host stores beside the geometry: (expression name, geometry key).
_EXPRESSION_KEYS = (("tool_diameter", "DC"), ("tool_fluteLength", "LCF"),
                    ("tool_bodyLength", "LB"), ("tool_overallLength", "OAL"),
                    ("tool_shaftDiameter", "SFDM"), ("tool_shoulderLength",
                                                     "shoulder-length"),
                    ("tool_threadPitch", "thread-pitch"))


def _number_text(x):
    return repr(float(x)).removesuffix(".0") if float(x).is_integer() else repr(x)


def tool(tool_type, dia, *, unit=MM, flutes=2, pitch=None, description=None, number=None,
         omit=(), material="carbide", **geometry):
    """One tool entry.  ``geometry`` adds or overrides geometry keys (``LCF=20``,
    ``SIG=140``); names with a hyphen can be passed through ``geometry={"tip-diameter": 0}``
    style dict unpacking."""
    if unit not in _UNIT_TEXT:
        raise ValueError(f"unit must be {MM!r} or {INCHES!r}")
    u = _UNIT_TEXT[unit]
    geo = {
        "CSP": False,
        "DC": dia,
        "HAND": True,
        "LB": round(dia * 4 + 10, 6),
        "LCF": round(dia * 3, 6),
        "NOF": flutes,
        "OAL": round(dia * 6 + 20, 6),
        "SFDM": dia,
        "assemblyGaugeLength": round(dia * 4 + 10, 6),
        "shoulder-length": round(dia * 3.5, 6),
    }
    if pitch is not None:
        geo["thread-pitch"] = pitch
    geo.update(geometry)
    for key in omit:
        geo.pop(key, None)
    if description is None:
        description = f"{_number_text(dia)}{u} {tool_type}"
        if pitch is not None:
            description += f" P{_number_text(pitch)}"
    expressions = {"tool_description": f"'{description}'"}
    for name, key in _EXPRESSION_KEYS:
        if key in geo:
            expressions[name] = f"{_number_text(geo[key])} {u}"
    if "NOF" in geo:
        expressions["tool_numberOfFlutes"] = _number_text(geo["NOF"])
    seed = f"{tool_type}|{unit}|{dia}|{pitch}|{description}|{sorted(geo.items())}"
    return {
        "BMC": material,
        "description": description,
        "expressions": expressions,
        "geometry": geo,
        "guid": str(uuid.uuid5(uuid.NAMESPACE_URL, seed)),
        "post-process": {
            "break-control": False,
            "comment": "",
            "diameter-offset": number,
            "length-offset": number,
            "live": True,
            "manual-tool-change": False,
            "number": number,
            "turret": 0,
        },
        "product-id": "",
        "product-link": "",
        "start-values": {"presets": [{
            "expressions": {"tool_spindleSpeed": "3000 rpm",
                            "tool_feedCutting": f"300 {u}pm" if u == "mm" else "12 ipm",
                            "tool_feedPlunge": f"100 {u}pm" if u == "mm" else "4 ipm"},
            "guid": str(uuid.uuid5(uuid.NAMESPACE_URL, seed + "|preset")),
            "name": "Default preset",
            "tool-coolant": "flood",
        }]},
        "type": tool_type,
        "unit": unit,
        "vendor": "",
    }


def spot_drill(dia, *, angle=90, **kw):
    kw.setdefault("SIG", angle)
    return tool("spot drill", dia, **kw)


def drill(dia, *, angle=118, **kw):
    kw.setdefault("SIG", angle)
    return tool("drill", dia, **kw)


def tap_right_hand(dia, pitch, **kw):
    return tool("tap right hand", dia, pitch=pitch, **kw)


def thread_mill(dia, pitch=None, **kw):
    kw.setdefault("flutes", 3)
    return tool("thread mill", dia, pitch=pitch, **kw)


def flat_end_mill(dia, flutes=2, **kw):
    return tool("flat end mill", dia, flutes=flutes, **kw)


def library(tools):
    """The whole library document; tools without a number are numbered in order."""
    data = []
    used = {t["post-process"]["number"] for t in tools if t["post-process"]["number"]}
    next_number = 1
    for entry in tools:
        entry = json.loads(json.dumps(entry))  # the caller's dicts stay as they were
        post = entry["post-process"]
        if post["number"] is None:
            while next_number in used:
                next_number += 1
            used.add(next_number)
            post["number"] = post["diameter-offset"] = post["length-offset"] = next_number
        data.append(entry)
    return {"data": data, "version": FORMAT_VERSION}


def local_library_dir(appdata_dir):
    return os.path.join(os.fspath(appdata_dir), "Autodesk", "CAM360", "libraries", "Local")


def write_library(appdata_dir, relative_path, tools):
    """Write a library file at ``relative_path`` ("/"-separated) below the local library
    folder of ``appdata_dir``; returns its path."""
    path = os.path.join(local_library_dir(appdata_dir), *relative_path.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(library(tools), f, indent=4, sort_keys=True)
    return path
