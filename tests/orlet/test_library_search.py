"""The tool-library search always ends: links back up and very deep trees.  For trees
without such links it lists what the recursive pattern search lists, in its order.  Runs in
a fresh interpreter (a search without end would hang it; the run's time-out fails the test)
and prints its figures."""
import json
import textwrap

SWEEP = textwrap.dedent("""
    import glob, json, os, random, sys, tempfile, time
    import orlet

    problems, figures = {}, []

    def local_folder():
        appdata = tempfile.mkdtemp()
        os.environ["APPDATA"] = appdata
        local = os.path.join(appdata, "Autodesk", "CAM360", "libraries", "Local")
        os.makedirs(local)
        return local

    def touch(*parts):
        open(os.path.join(*parts), "w").close()

    def timed(case):
        started = time.perf_counter()
        found = orlet._get_local_tool_libraries(None)
        figures.append(f"{case}: {len(found)} found in {time.perf_counter() - started:.3f} s")
        return found

    # Random trees without links: the same entries as the pattern search, in its order.
    rng = random.Random(3)
    for trial in range(40):
        local = local_folder()
        folders = [local]
        for n in range(rng.randint(0, 40)):
            parent = rng.choice(folders)
            name = rng.choice(["a", "B", ".hidden", "x.json", "c d", "\\u00e9", "-"]) + str(n)
            if rng.random() < 0.4:
                folders.append(os.path.join(parent, name))
                os.mkdir(folders[-1])
            else:
                touch(parent, name + rng.choice([".json", ".JSON", ".json.bak", ""]))
        expected = {}
        for path in glob.glob(os.path.join(local, "**", "*.json"), recursive=True):
            relative = os.path.relpath(path, local).replace(os.sep, "/")
            expected[relative] = relative
        found = orlet._get_local_tool_libraries(None)
        if list(found.items()) != list(expected.items()):
            problems[f"tree {trial}"] = [list(found), list(expected)]
    figures.append("40 random trees compared with the pattern search")

    # Two links back up to the library folder, and a link to a folder seen already.
    local = local_folder()
    os.mkdir(os.path.join(local, "shop"))
    touch(local, "top.json")
    touch(local, "shop", "mills.json")
    os.symlink(local, os.path.join(local, "a"))
    os.symlink(local, os.path.join(local, "b"))
    os.symlink(os.path.join(local, "shop"), os.path.join(local, "also shop"))
    found = timed("two links back up")
    if sorted(found) not in (["also shop/mills.json", "top.json"],
                             ["shop/mills.json", "top.json"]):
        problems["links back up"] = sorted(found)

    # A tree 2,000 folders deep.
    local = local_folder()
    os.chdir(local)  # built by relative steps: the full path outgrows what one call takes
    for level in range(2000):
        os.mkdir("d")
        os.chdir("d")
    touch("deep.json")
    os.chdir(tempfile.gettempdir())
    found = timed("2,000 folders deep")
    if list(found) != ["/".join(["d"] * 2000 + ["deep.json"])]:
        problems["deep"] = [key[-40:] for key in found]

    print("\\n".join(figures))
    print("RESULT " + json.dumps(problems))
""")


def test_the_library_search_always_ends(python_subprocess, tmp_path):
    done = python_subprocess(SWEEP, env={"APPDATA": str(tmp_path)}, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.splitlines()
    print("\n" + "\n".join(lines[:-1]))
    assert json.loads(lines[-1][len("RESULT "):]) == {}
