"""The real STEP parts of tests/realworld/ and their converted models (made once per test
run, in one parallel run of the kernel, and kept in the build tree's cache)."""
import functools

import testenv
from sim import step_parts

CORPUS = testenv.REPO / "tests" / "realworld"
STEP_FILES = sorted(p for p in CORPUS.rglob("*") if step_parts.is_step_file(p))


def name(path):
    """A file's name in test ids: its folder and file name."""
    return path.relative_to(CORPUS).as_posix()


@functools.cache
def convert_corpus():
    """Every part's model, converting the missing ones in one go."""
    return step_parts.convert_all(STEP_FILES)
