"""The other build that tools/compare.py --baseline measures beside this
one, in the same session: a folder holding a build, a source tree with
one in build/, or a git revision of this repository, exported to a scratch
folder and built there. The revision is resolved by git alone and handed
to commands as an argument, never to a shell."""

import os
import re
import subprocess

from . import machine

# Where the builds are, relative to a build folder.
PROGRAM, BARE_LOOP = "tilebench", os.path.join("tools", "bare_loop")
COMMIT = re.compile(r"[0-9a-f]{40}")
# Written once a revision's build has finished, so that a build cut short is
# never taken for a whole one.
BUILT_MARK = ".tilebench-baseline-built"


def binaries_in(folder):
    """The program and bare loop of the build in folder, or None when it
    holds no build."""
    program, bare = os.path.join(folder, PROGRAM), os.path.join(folder, BARE_LOOP)
    if all(os.path.isfile(path) and os.access(path, os.X_OK) for path in (program, bare)):
        return {"program": os.path.abspath(program), "bare": os.path.abspath(bare)}
    return None


def resolve_commit(root, revision):
    """The full commit name of revision in the repository at root;
    ValueError when it names none."""
    # An argument that looks like an option is refused before git sees it.
    if not revision or revision.startswith("-"):
        raise ValueError(f"{revision!r} is no revision")
    done = subprocess.run(["git", "-C", root, "rev-parse", "--verify", "--quiet", "--end-of-options",
                           f"{revision}^{{commit}}"], capture_output=True, text=True)
    commit = done.stdout.strip()
    if done.returncode != 0 or not COMMIT.fullmatch(commit):
        raise ValueError(f"{revision!r} is neither a folder with a build nor a commit of {root}")
    return commit


def build_commit(root, commit, scratch_root, log):
    """The build folder of commit, exported from the repository at root
    into scratch_root/commit and built there by its own scripts/build, or
    found there already built. Output of the build goes to log (a file)."""
    tree = os.path.join(scratch_root, commit)
    build = os.path.join(tree, "build")
    if os.path.exists(os.path.join(tree, BUILT_MARK)) and binaries_in(build):
        return build
    os.makedirs(tree, exist_ok=True)
    archive = subprocess.Popen(["git", "-C", root, "archive", "--format=tar", commit], stdout=subprocess.PIPE)
    extracted = subprocess.run(["tar", "-x", "-C", tree], stdin=archive.stdout)
    archive.stdout.close()
    if archive.wait() != 0 or extracted.returncode != 0:
        raise RuntimeError(f"could not export commit {commit} to {tree}")
    done = subprocess.run([os.path.join(tree, "scripts", "build")], cwd=tree, stdout=log, stderr=subprocess.STDOUT)
    if done.returncode != 0 or not binaries_in(build):
        raise RuntimeError(f"scripts/build of commit {commit} in {tree} failed or built no program and bare "
                           f"loop; its output is in {log.name}")
    with open(os.path.join(tree, BUILT_MARK), "w"):
        pass
    return build


def find_baseline(argument, root, scratch_root):
    """What --baseline names: {"program", "bare"} paths and what the build
    is, {"what", "commit"}. argument: a folder with a build, a source tree
    with one in build/, or a revision of the repository at root, built
    under scratch_root. ValueError when it is none of these, RuntimeError
    when its build fails."""
    if os.path.isdir(argument):
        for folder, tree in ((argument, None), (os.path.join(argument, "build"), argument)):
            found = binaries_in(folder)
            if found:
                commit = machine.commit(tree or os.path.dirname(os.path.abspath(folder)))
                return found, {"what": f"the build in {os.path.abspath(folder)}", "commit": commit}
        raise ValueError(f"{argument} holds no build: no {PROGRAM} and {BARE_LOOP} in it or in its build/")
    commit = resolve_commit(root, argument)
    os.makedirs(scratch_root, exist_ok=True)
    with open(os.path.join(scratch_root, f"{commit}.log"), "w") as log:
        build = build_commit(root, commit, scratch_root, log)
    return binaries_in(build), {"what": f"commit {commit[:12]} ({argument}), built in {build}", "commit": commit}
