"""pip install ./python: the binding and sdq-report, over the library of this source tree or
one found later (see sensordata_quillmere/native.py)."""

import os

from setuptools import find_packages, setup
from setuptools.command.build_py import build_py


class BuildWithOrigin(build_py):
    """Records which source tree the package came from, so that an installed package still
    finds that tree's build directory."""

    def run(self):
        super().run()
        tree = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        target = os.path.join(self.build_lib, "sensordata_quillmere", "_origin.py")
        with open(target, "w", encoding="utf-8") as origin:
            origin.write("SOURCE_TREE = %r\n" % tree)


setup(
    name="sensordata_quillmere",
    version="0.1.0",
    description="Python binding of the SensorDataQuillmere tracking library, and sdq-report",
    packages=find_packages(include=["sensordata_quillmere", "sensordata_quillmere.*"]),
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"report": ["matplotlib"]},
    entry_points={"console_scripts": ["sdq-report = sensordata_quillmere.report.cli:main"]},
    cmdclass={"build_py": BuildWithOrigin},
)
