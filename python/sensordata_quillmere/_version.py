# The project's version, as CMakeLists.txt's project() states it; configuring the project fails
# when the two differ. pyproject.toml reads it from here.
__version__ = "1.0.0"
