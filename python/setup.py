"""The module's build: setuptools (pyproject.toml) with the file that says
where the installed module finds the library.

    KELODEVICE_PREFIX=/opt/kelo pip install ./python

records the prefix the library was installed into (by `cmake --install
build --prefix /opt/kelo` or the Debian package); without it, the installed
module looks in the prefix of the environment it is installed into, then
asks the system's loader.
"""
import os

from setuptools import setup
from setuptools.command.build_py import build_py


class BuildWithPrefix(build_py):
    def run(self):
        super().run()
        prefix = os.environ.get("KELODEVICE_PREFIX") or None
        if prefix:
            prefix = os.path.abspath(os.path.expanduser(prefix))
        target = os.path.join(self.build_lib, "kelodevice", "_installed.py")
        with open(target, "w", encoding="utf-8") as file:
            file.write("# Written by pip install: the prefix libkelodevice was installed into\n"
                       "# (None: the prefix of the Python environment).\n"
                       f"PREFIX = {prefix!r}\n")


setup(cmdclass={"build_py": BuildWithPrefix})
