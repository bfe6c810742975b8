"""Tools around the simulated host: sessions that drive it like a user, the part builder,
the STEP reader and the tool-library writer.  Put the folder that holds ``adsk`` and
``sim`` on ``sys.path``."""
