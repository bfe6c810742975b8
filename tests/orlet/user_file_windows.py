"""One host window working the material manager while other windows, in other processes, do
the same with the same user materials file.  Run in a fresh interpreter by
test_user_file_lock.py (not collected by pytest itself).

Environment: USER_FILE (the user materials file), APPDATA, ROLE and, for "save", NAMES and
DELETE (JSON lists of material names):
- "save": one "Save and Close" for each name of NAMES, then "Delete/Reset Selected" for each
  of DELETE; prints a SAVED line after the saves and a RESULT line at the end: the names
  whose save, and whose deletion, the add-in reported done, and every other box.
- "hold": presses "Save and Close" and stops inside the save, once the file has been read,
  until the process is killed; prints "holding" when it is there.
Each prints "ready" and waits for a line on standard input before it starts, and a "save"
window waits for another before its deletions, so that all windows work at once.
"""
import faulthandler
import json
import os
import sys
import time

faulthandler.dump_traceback_later(120, exit=True)

import orlet  # noqa: E402
from sim.session import Session  # noqa: E402

MATERIAL = "DorvinTools_Material_v1"


def save(session, name):
    dialog = session.open_command(MATERIAL)
    dialog.type_text("matName", name)
    for field, value in (("matDrillVc", 25.0), ("matTapVc", 10.0), ("matMillVc", 120.0),
                         ("matMillFz", 0.05)):
        dialog.set_value(field, value)
    dialog.type_text("matDrillFnTiers", "2:0.03")
    dialog.ok()


def delete(session, name):
    """Whether the material was listed to be deleted."""
    dialog = session.open_command(MATERIAL)
    if name not in [item.name for item in dialog.input("materialList").listItems]:
        return False
    dialog.select("materialList", name)
    session.answer_yes_no([True])
    dialog.click("deleteBtn")
    return True


def hold_inside_the_save():
    def stopped(user_db):
        print("holding", flush=True)
        time.sleep(3600)
    orlet.materials.save_user_material_db = stopped


def main():
    orlet.materials.USER_MATERIALS_PATH = os.environ["USER_FILE"]
    role = os.environ["ROLE"]
    with Session(os.environ["APPDATA"]) as session:
        orlet.start_addin(None)
        print("ready", flush=True)
        sys.stdin.readline()
        if role == "hold":
            hold_inside_the_save()
            save(session, "Held")
            return
        saved, deleted, other = [], [], []
        for name in json.loads(os.environ["NAMES"]):
            session.clear_message_boxes()
            save(session, name)
            texts = session.message_texts()
            if texts == [f"Material '{name}' has been saved successfully."]:
                saved.append(name)
            else:
                other += texts
        print("SAVED " + json.dumps(saved), flush=True)
        sys.stdin.readline()
        for name in json.loads(os.environ["DELETE"]):
            session.clear_message_boxes()
            if not delete(session, name):
                other.append(f"not listed: {name}")
                continue
            texts = session.message_texts()
            if texts[1:] == [f"'{name}' has been deleted/reset."]:
                deleted.append(name)
            else:
                other += texts[1:]
        errors = [f"{type(e).__name__}: {e}" for e in session.handler_errors]
        print("RESULT " + json.dumps({"deleted": deleted, "other": other, "errors": errors}),
              flush=True)


main()
