"""Runs the README's command that builds the C example against this build's
libraries, exactly as the README writes it, and checks the program it makes.

Usage: check_readme_link_line.py <source-folder> <library-folder> <scratch-folder>

The command is the first one of the README's sh block that writes
`-o c_api_example`, its continued lines joined. It names its files from the
project folder (Library/Include, Examples/, and the libraries in
build/Library/ after the full build or in build-module/Library/ after the
main job alone), so it runs in a scratch folder where Library, Examples and
Tests lead to the source folder's and one of build/Library and
build-module/Library to the library folder under test (which need not be
either); it runs once with each. The program must then pass the C example's
own check.
"""
import os
import re
import shutil
import subprocess
import sys

import check_c_api_example

OUTPUT = "c_api_example"


def link_command(readme):
    """The README's link command for the C example, or None."""
    for block in re.findall(r"^```sh\n(.*?)^```", readme, re.MULTILINE | re.DOTALL):
        for command in block.replace("\\\n", " ").splitlines():
            if f"-o {OUTPUT}" in command:
                return command.strip()
    return None


def main(source, libraries, scratch):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        command = link_command(f.read())
    if command is None:
        sys.exit(f"README.md has no sh block with a command that writes -o {OUTPUT}")
    print(command)

    # The full build's folder, and the main job's when the full build was
    # never made.
    for build in ("build", "build-module"):
        print(f"with the libraries in {build}/Library only")
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(os.path.join(scratch, build))
        for folder in ("Library", "Examples", "Tests"):
            os.symlink(os.path.join(source, folder), os.path.join(scratch, folder))
        os.symlink(libraries, os.path.join(scratch, build, "Library"))

        result = subprocess.run(command, shell=True, cwd=scratch, capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            sys.exit(f"the README's command fails with the libraries in {build}/Library ({result.returncode}):\n"
                     f"{result.stdout}{result.stderr}")
        check_c_api_example.main(os.path.join(scratch, OUTPUT),
                                 os.path.join(source, "Tests", "Data", "astronaut-256.png"),
                                 os.path.join(scratch, "run"))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*map(os.path.abspath, sys.argv[1:]))
